// The built libka_xbm2.so as a host's loader sees it: its dynamic symbol
// table holds exactly the names of src/exports.txt, it carries its SONAME, a
// RUNPATH of $ORIGIN and needs the two platform libraries, and the exported
// `version` text is followed in read-only data by the build marker.
//
// The file is read with a small ELF64 reader of its own, so the test needs
// no binutils and checks the file the loader maps, not the test's own view.
#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string kLibrary = std::string(KA_LIB_DIR) + "/libka_xbm2.so";

// Holds the whole file in memory and answers queries from its section headers. When the
// constructor rejects the file, valid() stays false and the section list stays empty, so the
// lookups find nothing. Structures are copied out with memcpy, since file offsets give no promise
// of alignment.
class ElfImage {
public:
    explicit ElfImage(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // The size is tested first so that the magic and class bytes are read only when a full
        // header is present. A file that cannot be opened leaves bytes_ empty and ends here too.
        if (bytes_.size() < sizeof(Elf64_Ehdr) || std::memcmp(bytes_.data(), ELFMAG, SELFMAG) != 0 ||
            bytes_[EI_CLASS] != ELFCLASS64)
            return;
        std::memcpy(&ehdr_, bytes_.data(), sizeof ehdr_);
        // The section table is copied as one array of Elf64_Shdr, so its entry size must match the
        // struct and the table must end within the file.
        if (ehdr_.e_shentsize != sizeof(Elf64_Shdr) ||
            ehdr_.e_shoff + uint64_t{ehdr_.e_shnum} * sizeof(Elf64_Shdr) > bytes_.size())
            return;
        sections_.resize(ehdr_.e_shnum);
        std::memcpy(sections_.data(), bytes_.data() + ehdr_.e_shoff, ehdr_.e_shnum * sizeof(Elf64_Shdr));
        valid_ = true;
    }

    bool valid() const { return valid_; }

    // Every defined global or weak name of the dynamic symbol table.
    std::set<std::string> defined_dynamic_symbols() const {
        std::set<std::string> names;
        for (const Elf64_Sym &s : table<Elf64_Sym>(SHT_DYNSYM)) {
            const int bind = ELF64_ST_BIND(s.st_info);
            if (s.st_shndx != SHN_UNDEF && (bind == STB_GLOBAL || bind == STB_WEAK))
                names.insert(dynamic_string(SHT_DYNSYM, s.st_name));
        }
        // A name offset outside the string table comes back as an empty string, which must not be
        // reported as an export.
        names.erase("");
        return names;
    }

    const Elf64_Sym *dynamic_symbol(const std::string &name) const {
        // table() returns a temporary copy, so a pointer into it would dangle after the return.
        // The match is kept here instead, and the next successful lookup on the same thread
        // overwrites it.
        static thread_local Elf64_Sym found;
        for (const Elf64_Sym &s : table<Elf64_Sym>(SHT_DYNSYM))
            if (s.st_shndx != SHN_UNDEF && dynamic_string(SHT_DYNSYM, s.st_name) == name) {
                found = s;
                return &found;
            }
        return nullptr;
    }

    // The string values of one tag of the dynamic section (NEEDED, SONAME...).
    std::vector<std::string> dynamic_strings(int64_t tag) const {
        // Values keep their order and duplicates in the section. A tag that is absent gives an
        // empty vector, which fails a comparison with an expected value.
        std::vector<std::string> out;
        for (const Elf64_Dyn &d : table<Elf64_Dyn>(SHT_DYNAMIC))
            if (d.d_tag == tag)
                out.push_back(dynamic_string(SHT_DYNAMIC, d.d_un.d_val));
        return out;
    }

    // The addend of the R_X86_64_RELATIVE relocation that fills the word at
    // address, i.e. the address a data pointer is loaded with.
    bool relative_target(uint64_t address, uint64_t *target) const {
        // A shared library's load address is not known at link time, so the pointer's value is
        // taken from the relocation and not from the word in the file. *target is left untouched
        // when no entry matches.
        for (const Elf64_Rela &r : table<Elf64_Rela>(SHT_RELA))
            if (r.r_offset == address && ELF64_R_TYPE(r.r_info) == R_X86_64_RELATIVE) {
                *target = static_cast<uint64_t>(r.r_addend);
                return true;
            }
        return false;
    }

    // The section that holds address in the loaded image, or null.
    const Elf64_Shdr *section_at(uint64_t address) const {
        // Asking for SHT_PROGBITS leaves out sections such as .bss that occupy no file bytes, so
        // bytes_at can turn the address into a file offset.
        for (const Elf64_Shdr &s : sections_)
            if ((s.sh_flags & SHF_ALLOC) && s.sh_type == SHT_PROGBITS && address >= s.sh_addr &&
                address < s.sh_addr + s.sh_size)
                return &s;
        return nullptr;
    }

    std::string section_name(const Elf64_Shdr &s) const {
        if (ehdr_.e_shstrndx >= sections_.size())
            return {};
        return string_at(sections_[ehdr_.e_shstrndx], s.sh_name);
    }

    // Up to n file bytes at a loaded address inside section s.
    std::string bytes_at(const Elf64_Shdr &s, uint64_t address, size_t n) const {
        // For example, with a section at address 0x2000 and file offset 0x1000, address 0x2010 is
        // read at 0x1010. The address must not lie below the section start, or the unsigned
        // subtraction wraps; section_at guarantees that.
        const uint64_t offset = s.sh_offset + (address - s.sh_addr);
        const uint64_t end = std::min<uint64_t>(s.sh_offset + s.sh_size, bytes_.size());
        if (offset >= end)
            return {};
        return std::string(bytes_.data() + offset, std::min<uint64_t>(n, end - offset));
    }

private:
    // Joins the rows of every section of the given type. T must match the on-disk entry layout, as
    // the bytes are copied unchanged. Division drops a partial last row: 100 bytes of 24-byte
    // symbols give 4 rows.
    template <typename T> std::vector<T> table(uint32_t type) const {
        std::vector<T> rows;
        for (const Elf64_Shdr &s : sections_) {
            if (s.sh_type != type || s.sh_offset + s.sh_size > bytes_.size())
                continue;
            const size_t n = s.sh_size / sizeof(T);
            const size_t first = rows.size();
            rows.resize(first + n);
            std::memcpy(rows.data() + first, bytes_.data() + s.sh_offset, n * sizeof(T));
        }
        return rows;
    }

    // Names are stored as offsets into a separate string table, whose section index is the owner's
    // sh_link. The first section of the type that has a usable link decides.
    std::string dynamic_string(uint32_t owner_type, uint64_t offset) const {
        for (const Elf64_Shdr &s : sections_)
            if (s.sh_type == owner_type && s.sh_link < sections_.size())
                return string_at(sections_[s.sh_link], offset);
        return {};
    }

    std::string string_at(const Elf64_Shdr &strtab, uint64_t offset) const {
        if (offset >= strtab.sh_size || strtab.sh_offset + strtab.sh_size > bytes_.size())
            return {};
        const char *p = bytes_.data() + strtab.sh_offset + offset;
        // strnlen stops at the end of the table, so a last name without a terminator cannot run
        // into the bytes behind it.
        return std::string(p, strnlen(p, strtab.sh_size - offset));
    }

    std::vector<char> bytes_;
    Elf64_Ehdr ehdr_{};
    // Kept in file order, because sh_link and e_shstrndx are indexes into this vector.
    std::vector<Elf64_Shdr> sections_;
    bool valid_ = false;
};

// Stripping all whitespace also removes a carriage return, so line endings do not affect the
// names. The set merges repeated names, which ExportListNamesEachExportOnce relies on to detect
// them.
std::set<std::string> export_list() {
    std::ifstream in(std::string(KA_SOURCE_DIR) + "/src/exports.txt");
    std::set<std::string> names;
    for (std::string line; std::getline(in, line);) {
        line.erase(std::remove_if(line.begin(), line.end(),
                                  [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
                   line.end());
        if (!line.empty() && line[0] != '#')
            names.insert(line);
    }
    return names;
}

// Names the toolchain may put into any shared library's dynamic table.
const std::set<std::string> kToolchainNames = {"_init", "_fini", "_edata", "_end", "__bss_start"};

std::string join(const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &n : names)
        out += " " + n;
    return out;
}

class ExportsTest : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so an unreadable library is
    // reported as such and not as a long list of missing exports.
    void SetUp() override { ASSERT_TRUE(elf.valid()) << "cannot read " << kLibrary; }
    ElfImage elf{kLibrary};
};

TEST_F(ExportsTest, ExportListNamesEachExportOnce) {
    std::ifstream in(std::string(KA_SOURCE_DIR) + "/src/exports.txt");
    size_t lines = 0;
    for (std::string line; std::getline(in, line);)
        lines += !line.empty();
    // Without this, a list that is absent or empty would pass the next check as 0 == 0.
    EXPECT_GT(lines, 0u);
    EXPECT_EQ(export_list().size(), lines) << "a name is listed twice";
}

// Names are collected before the check so that one failure message shows them all.
TEST_F(ExportsTest, NoExportIsMissing) {
    const std::set<std::string> defined = elf.defined_dynamic_symbols();
    std::vector<std::string> missing;
    for (const std::string &name : export_list())
        if (!defined.count(name))
            missing.push_back(name);
    EXPECT_TRUE(missing.empty()) << missing.size() << " missing:" << join(missing);
}

// The reverse direction of NoExportIsMissing: only together do the two tests show that the lists
// are equal, apart from the toolchain's names.
TEST_F(ExportsTest, NothingElseIsExported) {
    const std::set<std::string> listed = export_list();
    std::vector<std::string> extra;
    for (const std::string &name : elf.defined_dynamic_symbols())
        if (!listed.count(name) && !kToolchainNames.count(name))
            extra.push_back(name);
    EXPECT_TRUE(extra.empty()) << extra.size() << " extra:" << join(extra);
}

TEST_F(ExportsTest, SonameRunpathAndNeededLibraries) {
    EXPECT_EQ(elf.dynamic_strings(DT_SONAME), std::vector<std::string>{"libka_xbm2.so"});
    // The text is stored unexpanded; the loader replaces $ORIGIN with the library's own directory
    // when it resolves dependencies.
    EXPECT_EQ(elf.dynamic_strings(DT_RUNPATH), std::vector<std::string>{"$ORIGIN"});
    const std::vector<std::string> needed = elf.dynamic_strings(DT_NEEDED);
    // The needed libraries are searched for, not compared as a whole, so others such as the C
    // library may be present in any order.
    for (const char *lib : {"libquen.so", "libdrosk.so"})
        EXPECT_NE(std::find(needed.begin(), needed.end(), lib), needed.end()) << lib << " not needed;" << join(needed);
}

// Follows the pointer as the loader would: symbol, address of the 8-byte variable, relocation
// addend, section, file bytes. Each step needs the one before, hence the ASSERT checks.
TEST_F(ExportsTest, VersionPointsAtAnEmptyTextFollowedByTheMarker) {
    const Elf64_Sym *sym = elf.dynamic_symbol("version");
    ASSERT_NE(sym, nullptr);
    ASSERT_EQ(sym->st_size, 8u);
    uint64_t target = 0;
    ASSERT_TRUE(elf.relative_target(sym->st_value, &target)) << "version is not a relocated pointer";
    const Elf64_Shdr *section = elf.section_at(target);
    ASSERT_NE(section, nullptr);
    EXPECT_FALSE(section->sh_flags & SHF_WRITE) << "in writable section " << elf.section_name(*section);
    EXPECT_EQ(elf.section_name(*section), ".rodata");
    // The length is given explicitly because the literal begins with a zero byte and would
    // otherwise make an empty string: 1 + 28 + 1 = 30 bytes. The leading zero is the empty text
    // itself.
    const std::string marker("\0ZEB_VER=8.5.8.210.2512230113\0", 30);
    EXPECT_EQ(elf.bytes_at(*section, target, marker.size()), marker);
}

} // namespace
