/*
 * A plain C host of libka_xbm2: includes every public header as C and calls
 * a few exports of each kind, so the headers are proven to compile and link
 * as C. Exits 0 when every check holds; prints the failed checks otherwise.
 */
#include <ka_xbm2/ka_xbm2.h>

#include <stdio.h>
#include <string.h>

static int failures;

#define CHECK(cond)                                                        \
    do {                                                                   \
        if (!(cond)) {                                                     \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                    \
        }                                                                  \
    } while (0)

int main(void) {
    HGLOBAL h = GlobalAlloc(0x42, 100);
    CHECK(h != NULL);
    unsigned char *data = (unsigned char *)GlobalLock(h);
    CHECK(data == (unsigned char *)h + 32);
    CHECK(GlobalHandle(data) == h);
    CHECK(GlobalSize(h) == 100);
    CHECK(GlobalFree(h) == NULL);

    CHECK(stricmp("ab", "abc") == -67);
    char word[] = "Xbm";
    CHECK(strcmp(strupr(word), "XBM") == 0);

    SharedLib lib = {NULL, 0, NULL};
    fltLoadPointers(&lib);
    CHECK(lib.nEntries == 8);
    CHECK(lib.lpEntries != NULL && strcmp(lib.lpEntries[0].lpszName, "ImportFile") == 0);
    CHECK(TAVGetFilterVersion() == 0x08000004u);

    HGLOBAL setup = xCreateSetup();
    CHECK(setup != NULL);
    int64_t value = 0x1122334455667788LL;
    CHECK(xEscapeSetup(setup, 82, 8, &value, NULL, 0) == 0);
    FilterSetup *record = (FilterSetup *)GlobalLock(setup);
    CHECK(record->dwMagic == FILTER_SETUP_MAGIC);
    CHECK(record->options.lEscapeValue == value);
    CHECK(strcmp(record->szSetupName, "kaxbm.0") == 0);
    CHECK(xDestroySetup(setup) == 0);

    char text[16];
    CHECK(LoadString((intptr_t)hInst, 9, text, (int32_t)sizeof text) == 4 && strcmp(text, "FILE") == 0);
    CHECK(strcmp(szTA_Filter, "kaxbm") == 0 && nTitle == 5111 && version[0] == '\0');

    if (failures)
        fprintf(stderr, "%d checks failed\n", failures);
    return failures ? 1 : 0;
}
