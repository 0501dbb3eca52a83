// The component module: every row created through the component manager after loading
// libquilmime.so, the factory constructor's rules, and the symbols each shared library
// exports.
#include <gtest/gtest.h>

#include <cxxabi.h>
#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "ipc/interfaces/nsIProcessInfo.h"
#include "module/nsQuilContractIDs.h"
#include "nsIComponentManager.h"
#include "nsMemory.h"
#include "qmtest.h"

// The module is examined from two sides. The ModuleTest cases load the library once, then walk the
// table that QM_GetModuleInfo returns and ask the component manager for the same rows. The
// ModuleExports cases need no loading: DefinedDynamicSymbols parses a library's bytes on disk into
// a set of names, which IsStandardLibraryName sorts and Listing prints when a check fails. As the
// library may export only NSGetModule, the QM_GetModuleInfo declared here has to be linked into
// the test program itself.
const nsModuleInfo* QM_GetModuleInfo();

namespace {

class ModuleTest : public testing::Test {
 protected:
  // Runs once before the first ModuleTest case, not before each one, so these cases share one
  // loaded module and one set of registrations.
  static void SetUpTestSuite() {
    ASSERT_EQ(NS_OK, nsComponentManager::LoadModule(qmtest::LibPath("libquilmime.so").c_str()))
        << nsComponentManager::LastLoadError();
  }
};

TEST_F(ModuleTest, DescriptorHasTheStoredNameAndDependencies) {
  const nsModuleInfo* info = QM_GetModuleInfo();
  EXPECT_EQ(NS_MODULEINFO_VERSION, info->mVersion);
  EXPECT_STREQ("\"nsQuilModule\"", info->mModuleName);
  // The quotation marks belong to the stored name: 12 letters plus 2 quotes make 14.
  EXPECT_EQ(14u, std::string(info->mModuleName).size());
  EXPECT_EQ(nullptr, info->mCtor);
  EXPECT_EQ(nullptr, info->mDtor);
  const char* expected[] = {"libxpcom.so", "libxpcom_compat.so", "libnspr4.so", "libplc4.so", "libplds4.so"};
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(expected[i], info->mLibraryDependencies[i]);
  // The list is closed by a null entry, so a sixth library added to the module fails here until
  // the table above is extended.
  EXPECT_EQ(nullptr, info->mLibraryDependencies[5]);
}

TEST_F(ModuleTest, EveryRowIsCreatedByContractAndRefusesAggregation) {
  const nsModuleInfo* info = QM_GetModuleInfo();
  for (PRUint32 i = 0; i < info->mCount; ++i) {
    const nsModuleComponentInfo& row = info->mComponents[i];
    SCOPED_TRACE(row.mDescription);
    EXPECT_EQ(nullptr, row.mRegisterSelfProc);
    EXPECT_EQ(nullptr, row.mFactoryDestructor);
    EXPECT_EQ(0u, row.mFlags);
    nsCID cid;
    // The lookup yields one class ID per contract ID. If two rows shared a contract ID but had
    // different class IDs, one of them would fail the comparison that follows.
    ASSERT_EQ(NS_OK, nsComponentManager::ContractIDToClassID(row.mContractID, &cid));
    EXPECT_TRUE(cid.Equals(row.mCID));
    nsISupports* object = nullptr;
    // The IPC service is a service: it is made once, below, not per instance.
    if (std::string(row.mContractID) != NS_IPCSERVICE_CONTRACTID) {
      ASSERT_EQ(NS_OK, nsComponentManager::CreateInstance(row.mContractID, nullptr, NS_GET_IID(nsISupports),
                                                          reinterpret_cast<void**>(&object)));
      ASSERT_NE(nullptr, object);
      // A foreign interface: refused, and the result is nulled.
      void* other = reinterpret_cast<void*>(0x1);
      // The pointer starts as 0x1 rather than null, so finding null afterwards proves that
      // QueryInterface wrote to it.
      EXPECT_EQ(NS_ERROR_NO_INTERFACE, object->QueryInterface(NS_GET_IID(nsIComponentManager), &other));
      EXPECT_EQ(nullptr, other);
      // Gives back the reference that CreateInstance handed out.
      object->Release();
    }
    nsISupports* aggregated = reinterpret_cast<nsISupports*>(0x1);
    nsISupports* outer = nsComponentManager::GetManager();
    // Every row takes part here, the IPC service included, and is addressed by class ID instead of
    // contract ID. The component manager serves as the outer object merely because it is a
    // non-null nsISupports at hand.
    EXPECT_EQ(NS_ERROR_NO_AGGREGATION, nsComponentManager::CreateInstance(row.mCID, outer, NS_GET_IID(nsISupports),
                                                                          reinterpret_cast<void**>(&aggregated)));
    EXPECT_EQ(nullptr, aggregated);
  }
}

TEST_F(ModuleTest, ComponentsAreListedWithTheirDescriptions) {
  std::set<std::string> seen;
  nsComponentManager::EnumerateFactories(
      [](void* closure, const char* className, const char*, const nsCID&) {
        // The lambda has no captures, so that it converts to a plain function pointer; the set
        // therefore travels through the closure argument.
        static_cast<std::set<std::string>*>(closure)->insert(className);
      },
      &seen);
  const nsModuleInfo* info = QM_GetModuleInfo();
  // A set holds a name at most once, so this proves presence only; two factories with the same
  // description would still count as 1.
  for (PRUint32 i = 0; i < info->mCount; ++i) EXPECT_EQ(1u, seen.count(info->mComponents[i].mDescription));
}

// A row whose Init fails hands out nothing, and the object is destroyed at once.
struct FailingInit : public nsISupports {
  // Objects constructed minus objects destroyed. It must be back at 0 after the failed creation,
  // otherwise the constructor leaked the object.
  static int sLive;
  NS_DECL_ISUPPORTS
  FailingInit() { ++sLive; }
  virtual ~FailingInit() { --sLive; }
  nsresult Init() { return NS_ERROR_NOT_AVAILABLE; }
};
int FailingInit::sLive = 0;
NS_IMPL_THREADSAFE_ADDREF(FailingInit)
NS_IMPL_THREADSAFE_RELEASE(FailingInit)
NS_IMPL_QUERY_INTERFACE_TABLE(FailingInit, NS_QI_ENTRY(FailingInit, nsISupports))

TEST(ModuleConstructor, FailingInitHandsOutNothing) {
  void* result = reinterpret_cast<void*>(0x1);
  // The extra parentheses keep the comma between the template arguments from being read as a
  // separator of macro arguments.
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, (NS_GenericConstructor<FailingInit, true>(nullptr, NS_GET_IID(nsISupports), &result)));
  EXPECT_EQ(nullptr, result);
  EXPECT_EQ(0, FailingInit::sLive);
}

// Every name a shared object offers to the dynamic linker: the defined global, weak and
// unique symbols of its dynamic symbol table, mangled names as they are. Read from the
// file itself, so no tool's listing filters anything out.
std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
  std::set<std::string> names;
  std::ifstream file(path, std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A file that could not be opened leaves the image empty and ends up here too.
  if (image.size() < sizeof(Elf64_Ehdr)) {
    ADD_FAILURE() << path << ": not readable";
    return names;
  }
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof header);
  // The section header size must match exactly, because the headers are copied below as one array
  // of Elf64_Shdr.
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shoff + header.e_shnum * sizeof(Elf64_Shdr) > image.size()) {
    ADD_FAILURE() << path << ": not a 64-bit ELF file with section headers";
    return names;
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), image.data() + header.e_shoff, header.e_shnum * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& table : sections) {
    // Only the dynamic table counts. The ordinary symbol table, if present, also lists local names
    // that the dynamic linker never offers.
    if (table.sh_type != SHT_DYNSYM) continue;
    EXPECT_LT(table.sh_link, sections.size()) << path;
    // The function returns a value, so the fatal ASSERT macros cannot be used; each EXPECT records
    // the failure and a separate test leaves the loop.
    if (table.sh_link >= sections.size()) break;
    const Elf64_Shdr& strings = sections[table.sh_link];
    EXPECT_LE(table.sh_offset + table.sh_size, image.size()) << path;
    EXPECT_LE(strings.sh_offset + strings.sh_size, image.size()) << path;
    if (table.sh_offset + table.sh_size > image.size() || strings.sh_offset + strings.sh_size > image.size()) break;
    // Starts at the second entry, since ELF reserves entry 0 as an undefined symbol.
    for (size_t at = sizeof(Elf64_Sym); at + sizeof(Elf64_Sym) <= table.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, image.data() + table.sh_offset + at, sizeof symbol);
      unsigned binding = ELF64_ST_BIND(symbol.st_info);
      // An undefined section index marks a name the library imports rather than offers.
      if (symbol.st_shndx == SHN_UNDEF || !(binding == STB_GLOBAL || binding == STB_WEAK || binding == STB_GNU_UNIQUE))
        continue;
      if (symbol.st_name >= strings.sh_size) {
        ADD_FAILURE() << path << ": symbol name out of its table";
        continue;
      }
      const char* name = image.data() + strings.sh_offset + symbol.st_name;
      // The length is capped at the end of the string table, so a last name without a terminator
      // cannot run past it.
      names.insert(std::string(name, strnlen(name, strings.sh_size - symbol.st_name)));
    }
  }
  return names;
}

std::string Demangled(const std::string& name) {
  int status = 0;
  char* plain = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  // A name that cannot be demangled comes back unchanged. The text is copied before the
  // demangler's malloc buffer is freed.
  std::string result = status == 0 && plain ? plain : name;
  std::free(plain);
  return result;
}

std::string Listing(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += "\n  " + name + "  (" + Demangled(name) + ")";
  return text;
}

TEST(ModuleExports, OnlyNSGetModuleIsExported) {
  std::set<std::string> symbols = DefinedDynamicSymbols(qmtest::LibPath("libquilmime.so"));
  EXPECT_EQ(std::set<std::string>{"NSGetModule"}, symbols) << Listing(symbols);
}

// A name of the C++ standard library (namespace std or __gnu_cxx), in its mangled form:
// functions and data, local statics and their guards, vtables and type information.
bool IsStandardLibraryName(const std::string& name) {
  if (name.compare(0, 2, "_Z") != 0) return false;
  size_t at = 2;
  // A local static or its guard, a vtable or type information: the owner's name follows.
  for (const char* special : {"GVZ", "GV", "Z", "TI", "TS", "TV"}) {
    // At most one prefix is removed, and longer ones come first: were GV tried before GVZ, the Z
    // would stay behind and hide the owner's name.
    if (name.compare(at, std::strlen(special), special) == 0) {
      at += std::strlen(special);
      break;
    }
  }
  // A nested name, with the qualifiers of a member function.
  if (at < name.size() && name[at] == 'N') {
    ++at;
    while (at < name.size() && std::string("rVKRO").find(name[at]) != std::string::npos) ++at;
  }
  // For _ZNKSt6vectorIiSaIiEE4sizeEv, N and K have been skipped and St is found. In
  // _ZN5Stuff3RunEv the length digit 5 comes first, so Stuff does not match. Only the start of the
  // name is examined, so std types among the parameters do not count.
  if (name.compare(at, 2, "St") == 0 || name.compare(at, 10, "9__gnu_cxx") == 0) return true;
  // The abbreviations of std::allocator, basic_string, iostream, istream, ostream, string.
  return at + 1 < name.size() && name[at] == 'S' && std::string("abdios").find(name[at + 1]) != std::string::npos;
}

TEST(ModuleExports, SharedLibrariesExportTheirOwnApiButNoStandardLibraryCode) {
  struct Case {
    const char* library;
    const char* apiSymbol;  // one name of the library's real interface, which must stay
  } cases[] = {
      {"libxpcom.so", "_Z11NS_NewPipe2PP19nsIAsyncInputStreamPP20nsIAsyncOutputStreamiijj"},
      {"libxpcom_compat.so", "_ZNK10nsFileSpec11GetLeafNameEv"},
      {"libquilhost.so", "_Z12qhMimeOutputP10MimeObjectPKci"},
      {"libquilengine.so", "_Z17QE_RegisterEnginev"},
  };
  for (const Case& c : cases) {
    std::set<std::string> symbols = DefinedDynamicSymbols(qmtest::LibPath(c.library));
    // Without this check a library that exported nothing would pass, as an empty set leaks
    // nothing.
    EXPECT_EQ(1u, symbols.count(c.apiSymbol)) << c.library << " lost " << Demangled(c.apiSymbol);
    std::set<std::string> leaked;
    for (const std::string& name : symbols)
      if (IsStandardLibraryName(name)) leaked.insert(name);
    EXPECT_TRUE(leaked.empty()) << c.library << " exports the standard library's code:" << Listing(leaked);
  }
}

TEST(ModuleExports, StandardLibraryNamesAreRecognised) {
  struct Case {
    const char* name;
    const char* symbol;
    bool standard;
  } cases[] = {
      {"member of a std class template", "_ZNSt7__cxx1112basic_stringItSt11char_traitsItESaItEE9_M_mutateEmmPKtm", true},
      {"const member", "_ZNKSt6vectorIiSaIiEE4sizeEv", true},
      {"std free function", "_ZStplIcSt11char_traitsIcESaIcEENSt7__cxx1112basic_stringIT_T0_T1_EEPKS5_RKS8_", true},
      {"std::allocator abbreviation", "_ZNSaIcED1Ev", true},
      {"local static in a std function", "_ZZNSt8__detail18__to_chars_10_implIjEEvPcjT_E8__digits", true},
      {"vtable of a std class", "_ZTVNSt6thread11_State_implIiEE", true},
      {"gnu extension namespace", "_ZN9__gnu_cxx13new_allocatorIcED2Ev", true},
      {"C name", "NSGetModule", false},
      {"own function taking std types", "_Z10qeBaseArgsRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE", false},
      {"own class template", "_ZN9nsTStringIcE6AssignEPKc", false},
      {"local static in own function", "_ZZN11nsISupports6GetIIDEvE4kIID", false},
      {"name starting with St", "_ZN5Stuff3RunEv", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.standard, IsStandardLibraryName(c.symbol)) << c.name << ": " << c.symbol;
}

TEST_F(ModuleTest, ProcessInfoReadsTheEnvironment) {
  nsCOMPtr<nsIProcessInfo> info = do_CreateInstance(NS_PROCESSINFO_CONTRACTID);
  ASSERT_TRUE(info);
  // The outer blanks and the dollar sign show that the value must come back verbatim, neither
  // trimmed nor expanded.
  setenv("QM_TEST_SET", "  a $HOME b  ", 1);
  setenv("QM_TEST_EMPTY", "", 1);
  // Removes any value inherited from the environment. An unset variable must read as an empty
  // string with NS_OK, just like one set to nothing.
  unsetenv("QM_TEST_UNSET");
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {{"QM_TEST_SET", "  a $HOME b  "}, {"QM_TEST_EMPTY", ""}, {"QM_TEST_UNSET", ""}};
  for (const Case& c : cases) {
    char* value = nullptr;
    EXPECT_EQ(NS_OK, info->GetEnv(c.name, &value)) << c.name;
    EXPECT_STREQ(c.expected, value) << c.name;
    // GetEnv hands over an allocated string, which the caller releases with nsMemory::Free, even
    // when it is empty.
    nsMemory::Free(value);
  }
  EXPECT_EQ(NS_ERROR_NULL_POINTER, info->GetEnv("HOME", nullptr));
}

}  // namespace
