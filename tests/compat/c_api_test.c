/*
 * A plain C host of libka_xbm2: includes every public header as ISO C and
 * calls exports of each kind, so the headers are proven to compile and link
 * as C, and the named constants a host passes and tests are proven to be
 * the values the library uses. Exits 0 when every check holds; prints the
 * failed checks otherwise.
 */
#pragma GCC diagnostic error "-Wpedantic"
#include <ka_xbm2/ka_xbm2.h>

#include <stdio.h>
#include <string.h>

/* CHECK adds to this count and carries on, so one run can report several failures before main
   turns the count into the exit status. */
static int failures;

/* The do/while wrapper makes the macro a single statement, which lets it stand as the unbraced
   body of the for loops below. The condition is evaluated once, so calls with side effects such as
   GlobalFree may be checked directly. */
#define CHECK(cond)                                                                                                    \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                                   \
            ++failures;                                                                                                \
        }                                                                                                              \
    } while (0)

static void blocks_and_strings(void) {
    HGLOBAL h = GlobalAlloc(GLOBAL_BLOCK_FLAGS, 100);
    CHECK(h != NULL);
    unsigned char *data = (unsigned char *)GlobalLock(h);
    CHECK(data == (unsigned char *)h + GLOBAL_HEADER_SIZE);
    /* GlobalLock has to come first: it writes the back-offset into the byte before the data, which
       is what leads from a data pointer back to its handle. */
    CHECK(GlobalHandle(data) == h);
    CHECK(GlobalSize(h) == 100);
    CHECK(GlobalFree(h) == NULL);
    CHECK(GlobalCompact(0) == GLOBAL_COMPACT_DEFAULT);

    /* The result shows that letters are folded to upper case: after "ab" the terminator 0 meets
       'C' (67), and 0 - 67 = -67. Folding to lower case would give -99. */
    CHECK(stricmp("ab", "abc") == -67);
    /* This is an array and not a pointer to a literal, because strupr changes the text in place. */
    char word[] = "Xbm";
    CHECK(strcmp(strupr(word), "XBM") == 0);
}

/* The entry table, the version and the string table, by their names. */
static void entry_table(void) {
    /* Row i is compared with entry i of the library's table, so the order of the rows is part of
       what is checked, not just the names and ids. */
    static const struct {
        const char *name;
        int32_t id;
    } rows[FLT_ENTRY_COUNT] = {
        {"ImportFile", FLT_ENTRY_IMPORT_FILE},     {"CreateSetup", FLT_ENTRY_CREATE_SETUP},
        {"DestroySetup", FLT_ENTRY_DESTROY_SETUP}, {"EditSetup", FLT_ENTRY_EDIT_SETUP},
        {"EscapeSetup", FLT_ENTRY_ESCAPE_SETUP},   {"TAVGetFilterVersion", FLT_ENTRY_FILTER_VERSION},
        {"GetFileInfo", FLT_ENTRY_GET_FILE_INFO},  {"szDLLName", FLT_ENTRY_DLL_NAME},
    };
    SharedLib lib = {NULL, 0, NULL};
    fltLoadPointers(&lib);
    CHECK(lib.nEntries == FLT_ENTRY_COUNT);
    /* The null test in the loop condition keeps the body from indexing a table that was never
       filled in. */
    for (int i = 0; i < FLT_ENTRY_COUNT && lib.lpEntries; ++i)
        CHECK(strcmp(lib.lpEntries[i].lpszName, rows[i].name) == 0 && lib.lpEntries[i].nId == rows[i].id);
    CHECK(UnxGetProcAddr(&lib, "szDLLName") == (void *)import_szDLLName);
    CHECK(sizeof import_szDLLName == FLT_DLL_NAME_SIZE);
    CHECK(TAVGetFilterVersion() == FLT_VERSION);

    char text[16];
    /* LoadString returns the length without the terminator, 4 for "FILE". The longer text of 11
       characters needs 12 bytes, so both fit in the buffer. */
    CHECK(LoadString((intptr_t)hInst, FLT_STR_FILE, text, (int32_t)sizeof text) == 4 && strcmp(text, "FILE") == 0);
    CHECK(LoadString((intptr_t)hInst, FLT_STR_NOT_DEFINED, text, (int32_t)sizeof text) == 11);
    CHECK(strcmp(szTA_Filter, "kaxbm") == 0 && nTitle == 5111 && version[0] == '\0');
}

/* The two escapes take the same pointer parameter differently: FLT_ESCAPE_VALUE stores the number
   it points to, while FLT_ESCAPE_HOST_IO stores the pointer itself. Both results are read straight
   from the locked setup record. */
static void setup_escapes(void) {
    HGLOBAL setup = xCreateSetup();
    CHECK(setup != NULL);
    /* All eight bytes differ, so a copy cut to 32 bits (0x55667788) or with its bytes swapped
       would not compare equal. */
    int64_t value = 0x1122334455667788LL;
    CHECK(xEscapeSetup(setup, FLT_ESCAPE_VALUE, FLT_ESCAPE_WORD_SIZE, &value, NULL, 0) == 0);
    FilterSetup *record = (FilterSetup *)GlobalLock(setup);
    CHECK(record->dwMagic == FILTER_SETUP_MAGIC);
    CHECK(record->options.lEscapeValue == value);
    CHECK(strcmp(record->szSetupName, "kaxbm.0") == 0);
    /* Escape 81 keeps the pointer itself (C has no portable cast from a
     * function pointer to void *; any address shows where it went). */
    void *routine = &value;
    CHECK(xEscapeSetup(setup, FLT_ESCAPE_HOST_IO, FLT_ESCAPE_WORD_SIZE, routine, NULL, 0) == 0);
    /* The field is a function pointer and routine is a void *, so their bytes are compared instead
       of the values. */
    CHECK(memcmp(&record->options.lpfnHostIO, &routine, sizeof routine) == 0);
    CHECK(xDestroySetup(setup) == 0);
    CHECK(xDestroySetup(NULL) == FLT_SETUP_INVALID);
}

/* Every named status code against the output-library numbers it stands for. */
static void status_codes(void) {
    /* The qualifier matters for number 302: with 269 it means the device is not ready, with 0 that
       it failed. Numbers 0 and 76 both map to FLT_OK. */
    static const struct {
        int32_t number, qualifier;
        uint32_t code;
    } map[] = {
        {0, 0, FLT_OK},
        {76, 0, FLT_OK},
        {20, 0, FLT_ERR_OUTPUT_BUSY},
        {21, 0, FLT_ERR_NO_SESSION},
        {166, 0, FLT_ERR_OUTPUT_CALL},
        {168, 0, FLT_ERR_OUTPUT_TOO_LARGE},
        {300, 0, FLT_ERR_NO_MEMORY},
        {301, 0, FLT_ERR_OUTPUT_RESOURCES},
        {302, 269, FLT_ERR_DEVICE_NOT_READY},
        {302, 0, FLT_ERR_DEVICE_FAILED},
        {303, 0, FLT_ERR_DEVICE_OPEN},
        {305, 0, FLT_ERR_DEVICE_UNSUPPORTED},
        {901, 0, FLT_ERR_STOPPED},
        {-1, 0, FLT_ERR_OUTPUT},
    };
    for (size_t i = 0; i < sizeof map / sizeof map[0]; ++i)
        CHECK(maperror(map[i].number, map[i].qualifier) == map[i].code);
}

/* A memory stream holding an XBM header: seek origins, the end marker and
 * the header's bit type. */
static void streams_and_header(void) {
    static const char text[] = "#define a_width 16\n#define a_height 2\nstatic short a_bits[] = {\n";
    HGLOBAL block = GlobalAlloc(GLOBAL_BLOCK_FLAGS, sizeof text);
    void *data = GlobalLock(block);
    /* The terminator is left out and the end marker takes its place, so the block is exactly
       sizeof text bytes: 64 of text and 1 of marker. */
    memcpy(data, text, sizeof text - 1);
    ((unsigned char *)data)[sizeof text - 1] = TAV_END_MARKER;
    TavSource src;
    memset(&src, 0, sizeof src);
    /* The source takes the address of the pointer variable, not the data pointer itself. */
    src.lpSource = &data;
    src.dwMemSize = GlobalSize(block);
    src.fp = TAV_NO_FILE;
    HTAV h = tavOpen(NULL, &src, TAV_READ);
    CHECK(h != NULL);
    /* The end is the marker's position, not the block size: 64 in a block of 65 bytes. One step
       back from there gives 63. */
    CHECK(tavSeek(h, 0, TAV_SEEK_END) == (int32_t)(sizeof text - 1));
    CHECK(tavSeek(h, -1, TAV_SEEK_CUR) == (int32_t)(sizeof text - 2));
    /* Besides testing the origin, this rewinds the stream so that ReadHeader starts at the first
       #define. */
    CHECK(tavSeek(h, 0, TAV_SEEK_SET) == 0);
    CHECK(((TavIO *)GlobalLock(h))->nLineFormat == TAV_LINE_LF);
    XbmHeader header;
    CHECK(ReadHeader(h, &header) == 0);
    CHECK(header.wBitType == XBM_BITS_SHORT && header.wWidth == 16 && header.wXHot == XBM_NO_HOT_SPOT);
    /* The stream is closed before its memory is released. The block remains the caller's, which is
       why it is freed separately. */
    CHECK(tavClose(h) == 0);
    GlobalFree(block);
}

static void info_items(void) {
    FileInfo info;
    memset(&info, 0, sizeof info);
    info.cbSize = INFO_MAX_SIZE;
    const int32_t width = 16, height = 7, zero = 0;
    CHECK(InfoPut(&info, INFO_ITEM_WIDTH, &width) == 0 && info.nWidth == 16);
    CHECK(InfoPut(&info, INFO_ITEM_HEIGHT, &height) == 0 && info.nHeight == 7);
    /* Equality, not a bit test: each successful put must add its own bit and no other to the mask
       that memset cleared. */
    CHECK(info.dwValid == (INFO_VALID_WIDTH | INFO_VALID_HEIGHT));
    CHECK(InfoPut(&info, INFO_ITEM_5, &zero) == INFO_BAD_VALUE);
    CHECK(InfoPut(&info, INFO_ITEM_9 + 1, &width) == INFO_NOT_STORED);
    /* One byte above the largest accepted size must be refused with INFO_BAD_SIZE, even with NULL
       as the first argument. */
    info.cbSize = INFO_MAX_SIZE + 1;
    CHECK(iGetFileInfo(NULL, &info, 0) == INFO_BAD_SIZE);
}

int main(void) {
    blocks_and_strings();
    entry_table();
    setup_escapes();
    status_codes();
    streams_and_header();
    info_items();
    if (failures)
        fprintf(stderr, "%d checks failed\n", failures);
    /* The count itself is not returned, because an exit status keeps only its low 8 bits and 256
       failures would look like success. */
    return failures ? 1 : 0;
}
