// Runs one function in several threads at once, for the tests of concurrent
// use: in_threads(n, fn) calls fn(0) to fn(n - 1), each in a thread of its
// own, and returns when all of them have ended.
#ifndef KA_TESTS_SUPPORT_IN_THREADS_H
#define KA_TESTS_SUPPORT_IN_THREADS_H

#include <thread>
#include <vector>

namespace ka_test {

template <typename Fn> void in_threads(int count, Fn fn) {
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t)
        threads.emplace_back(fn, t);
    for (std::thread &t : threads)
        t.join();
}

} // namespace ka_test

#endif
