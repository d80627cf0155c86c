// The status protocol against a recording callback, and the error mapping.
#include "support/velt2_session.h"

#include <gtest/gtest.h>

using ka_test::SetupHost;
using ka_test::StatusCall;
using ka_test::Velt2Session;

namespace {

// Checks how status calls reach a host's callback and how error numbers turn into status codes.
// SetupHost supplies a setup record whose callback stores each call in calls and returns what
// answer gives, so a test sets answer, calls one function and compares the recorded StatusCall.
// Tests that need an output session use Velt2Session, whose third argument scripts the pending
// error and whose calls() lists what the session was asked to do.
constexpr std::array<intptr_t, 10> kZeros{};

// A non-zero answer to a kind 0 call is not taken at once: a second call, kind 2 with code 61,
// asks again and its answer becomes the result. The row with 7 and -2 yields -2, so that answer is
// passed on unchanged. Kind 0 with code 0xFFFFFFFF is never confirmed, and kinds 1 and 3 return
// the first answer.
TEST(CallGetSet_Status, ConfirmationRule) {
    struct Case {
        const char *what;
        int32_t kind;
        uint32_t code;
        int32_t first, confirm; // the host's answers
        int32_t result;
        bool asks;
    };
    const Case cases[] = {
        {"progress, no stop", 0, 0, 0, 1, 0, false},
        {"stop confirmed", 0, 0, 1, 1, 1, true},
        {"stop withdrawn", 0, 0, 1, 0, 0, true},
        {"stop confirmed with another non-zero", 0, 0, 7, -2, -2, true},
        {"progress range is never confirmed", 0, 0xFFFFFFFFu, 1, 1, 1, false},
        {"message answer passes through", 1, 0, 5, 1, 5, false},
        {"error answer passes through", 3, 61, 1, 0, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetupHost host;
        // No row uses kind 2 itself, so that kind is enough to recognise the confirmation.
        host.answer = [&](const StatusCall &call) { return call.kind == 2 ? c.confirm : c.first; };
        intptr_t args[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        EXPECT_EQ(CallGetSet_Status(host.block.lpfnStatus, host.block.lpStatusData, c.kind, c.code, 11, 12, 13, args),
                  c.result);
        ASSERT_EQ(host.calls.size(), c.asks ? 2u : 1u);
        EXPECT_EQ(host.calls[0], (StatusCall{c.kind, c.code, 11, 12, 13, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}));
        if (c.asks) {
            // The confirmation carries over nothing from the first call: 11, 12 and 13 become 0
            // and so do the ten words.
            EXPECT_EQ(host.calls[1], (StatusCall{2, 61, 0, 0, 0, true, kZeros}));
        }
    }
    // With no callback the result is 0, the same as a host that lets the work go on.
    EXPECT_EQ(CallGetSet_Status(nullptr, nullptr, 0, 0, 0, 0, 0, nullptr), 0);
}

// nPercent travels as the value after the code. Only the row {1, 1} gives 61, and it also clears
// nLastError; a withdrawn stop leaves the record untouched.
TEST(esc_chk, ReportsProgressAndStopsOnlyWhenConfirmed) {
    struct Case {
        int32_t first, confirm;
        uint32_t result;
        // The record starts at 99, so a cleared value can be told from one left alone.
        uint32_t last_error;
    };
    for (const Case c : {Case{0, 1, 0, 99}, Case{1, 0, 0, 99}, Case{1, 1, 61, 0}}) {
        SetupHost host;
        host.setup->nPercent = 42;
        host.setup->nLastError = 99;
        host.answer = [&](const StatusCall &call) { return call.kind == 2 ? c.confirm : c.first; };
        EXPECT_EQ(esc_chk(host.setup.get()), c.result);
        EXPECT_EQ(host.setup->nLastError, c.last_error);
        ASSERT_FALSE(host.calls.empty());
        EXPECT_EQ(host.calls[0], (StatusCall{0, 0, 42, 0, 0, false, {}}));
    }
    SetupHost silent;
    silent.block.lpfnStatus = nullptr;
    EXPECT_EQ(esc_chk(silent.setup.get()), 0u);
}

// The host is asked first and the session second. The pending 302/269 comes back as 9, the value
// maperror gives for it, and gdsfClearError follows only the inquiry that found something.
TEST(chk_esc, StopThenPendingErrorWhichIsCleared) {
    // The second inquiry finds an error pending; the first and third do not.
    Velt2Session s("out.trace", "trace", "300:pending=302/269@2");
    FilterSetup *setup = s.setup();
    EXPECT_EQ(chk_esc(setup), 0u);
    EXPECT_EQ(chk_esc(setup), 9u);
    EXPECT_EQ(chk_esc(setup), 0u);
    // This answer ignores the kind, so it both requests the stop and confirms it.
    s.host.answer = [](const StatusCall &) { return 1; };
    EXPECT_EQ(chk_esc(setup), 61u); // a confirmed stop wins before any inquiry
    s.close();
    // Four calls of chk_esc leave three inquiries, because the last one ended at the host's stop.
    // The list is read after close() and so includes the closing call.
    EXPECT_EQ(s.calls(), (std::vector<std::string>{
                             "gdsfInquireError 1 -> 0",
                             "gdsfInquireError 1 -> 1 302/269",
                             "gdsfClearError",
                             "gdsfInquireError 1 -> 0",
                             "gdsfCloseSession -> 0",
                         }));
    EXPECT_TRUE(s.host.errors().empty()); // chk_esc reports nothing itself
}

TEST(cgierror, FillsRecordAndMapsNumber) {
    Velt2Session s("out.trace", "trace", "300:pending=-1/3");
    GdsfErrorRecord record{};
    EXPECT_EQ(cgierror(s.setup(), &record), 26u);
    EXPECT_EQ(record.nNumber, -1);
    EXPECT_EQ(record.nQualifier, 3);
    SetupHost none;
    EXPECT_EQ(cgierror(none.setup.get(), &record), 0u); // no session, nothing pending
}

// Rows sit on both sides of the boundaries, so a bound shifted by one fails: 160 gives 26, 161 and
// 166 give 13, 167 gives 26 again. For 302 the qualifier decides: 269 gives 9, while 0 and 2 give
// 14.
TEST(maperror, WholeTable) {
    struct Case {
        int32_t number, qualifier;
        uint32_t status;
    };
    const Case cases[] = {
        {0, 0, 0},    {1, 0, 26},   {19, 0, 26},    {20, 0, 65},  {21, 0, 12},   {26, 0, 12},          {27, 0, 26},
        {75, 0, 26},  {76, 0, 0},   {76, 2, 0},     {77, 0, 26},  {160, 0, 26},  {161, 0, 13},         {166, 0, 13},
        {167, 0, 26}, {168, 0, 25}, {169, 0, 26},   {299, 0, 26}, {300, 0, 27},  {301, 0, 23},         {302, 269, 9},
        {302, 0, 14}, {302, 2, 14}, {303, 269, 15}, {304, 0, 19}, {305, 0, 19},  {306, 0, 26},         {900, 0, 26},
        {901, 0, 61}, {902, 0, 26}, {32767, 0, 26}, {-1, 0, 26},  {-300, 0, 26}, {INT32_MIN, 269, 26},
    };
    for (const Case &c : cases)
        EXPECT_EQ(maperror(c.number, c.qualifier), c.status) << c.number << "/" << c.qualifier;
}

// The last value of the call is a class derived from the code: 56 gives 1, 57 gives 2, and 7 gives
// 0. The host's answer is not passed on as it is: 0 stays 0 and -1 becomes 61.
TEST(err_hand, ClassesKindsAndAnswers) {
    struct Case {
        uint32_t code, cls;
    };
    const Case cases[] = {{9, 1},   {56, 1},  {60, 1}, {4867, 1}, {57, 2}, {59, 2},         {527, 2},
                          {775, 2}, {784, 2}, {0, 0},  {7, 0},    {61, 0}, {0xFFFFFFFFu, 0}};
    for (const Case &c : cases) {
        SetupHost host;
        intptr_t args[10] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
        EXPECT_EQ(err_hand(host.setup.get(), c.code, 1, args), 0u);
        ASSERT_EQ(host.calls.size(), 1u);
        EXPECT_EQ(host.calls[0], (StatusCall{1, c.code, 0, 0, c.cls, true, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}}));
    }
    SetupHost yes;
    yes.answer = [](const StatusCall &) { return -1; };
    EXPECT_EQ(err_hand(yes.setup.get(), 7, 2, nullptr), 61u);
    SetupHost silent;
    silent.block.lpfnStatus = nullptr;
    EXPECT_EQ(err_hand(silent.setup.get(), 7, 3, nullptr), 0u);
}

// The three functions differ here in the kind they send; the class is worked out as for err_hand,
// so code 56 arrives with 1. An answer of 1 becomes 61.
TEST(Reports, VariadicsSendTheirKindAndTenWords) {
    using Report = uint32_t (*)(FilterSetup *, uint32_t, ...);
    struct Case {
        Report fn;
        int32_t kind;
    };
    for (const Case c : {Case{message, 1}, Case{ask_yesno, 2}, Case{tavgen_error, 3}}) {
        SetupHost host;
        // The negative second word and INTPTR_MAX in the last place show that sign and full width
        // survive the variadic call.
        EXPECT_EQ(c.fn(host.setup.get(), 56, intptr_t{1}, intptr_t{-2}, intptr_t{3}, intptr_t{4}, intptr_t{5},
                       intptr_t{6}, intptr_t{7}, intptr_t{8}, intptr_t{9}, intptr_t{INTPTR_MAX}),
                  0u);
        ASSERT_EQ(host.calls.size(), 1u);
        EXPECT_EQ(host.calls[0], (StatusCall{c.kind, 56, 0, 0, 1, true, {1, -2, 3, 4, 5, 6, 7, 8, 9, INTPTR_MAX}}));
        host.answer = [](const StatusCall &) { return 1; };
        EXPECT_EQ(c.fn(host.setup.get(), 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 61u);
    }
    SetupHost host;
    tavgen_error(host.setup.get(), 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(host.calls.at(0), (StatusCall{3, 7, 0, 0, 0, true, kZeros}));
}

// Recording a code does not tell the host, so the callback must stay unused.
TEST(set_err, RecordsCode) {
    SetupHost host;
    set_err(host.setup.get(), 27);
    EXPECT_EQ(host.setup->nLastError, 27u);
    EXPECT_TRUE(host.calls.empty());
}

} // namespace
