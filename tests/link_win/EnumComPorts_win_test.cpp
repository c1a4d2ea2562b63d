// SPDX-License-Identifier: MIT
// EnumComPorts on the real Win32 registry: the keys it reads are filled with made-up ports
// (HKEY_LOCAL_MACHINE is writable under Wine and for an administrator), read back, removed.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "MyCOMM.h"

namespace {

const char* const kBios = "Enum\\BIOS\\*PNP0501";
const char* const kDeviceMap = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// Value names are chosen so that they cannot clash with what the machine already has.
class RegistryPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    LONG r = ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDeviceMap, 0, nullptr, REG_OPTION_VOLATILE,
                               KEY_ALL_ACCESS, nullptr, &FMap, nullptr);
    // Windows NT has no BIOS key at the root of HKEY_LOCAL_MACHINE and refuses new keys
    // there; Wine accepts them. ZARNIC_REQUIRE_REGISTRY (set under Wine) turns a skip into
    // a failure.
    const bool required = std::getenv("ZARNIC_REQUIRE_REGISTRY") != nullptr;
    if (r != ERROR_SUCCESS) {
      if (required) FAIL() << "the device map is not writable (" << r << ")";
      GTEST_SKIP() << "the device map is not writable here (" << r << ")";
    }
    if (!CreateKeyChain(kBios)) {
      if (required) FAIL() << "no BIOS key can be made";
      GTEST_SKIP() << "no BIOS key can be made here";
    }
    // Whatever the machine lists already (Wine lists its mapped COM ports here).
    EnumComPorts(FBefore);
  }

  void TearDown() override {
    if (FMap) {
      for (const std::string& v : FMapValues) ::RegDeleteValueA(FMap, v.c_str());
      ::RegCloseKey(FMap);
    }
    for (auto it = FBiosKeys.rbegin(); it != FBiosKeys.rend(); ++it)
      ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, it->c_str());
  }

  void MapValue(const std::string& AName, DWORD AType, const std::string& AData) {
    ASSERT_EQ(::RegSetValueExA(FMap, AName.c_str(), 0, AType,
                               reinterpret_cast<const BYTE*>(AData.c_str()),
                               static_cast<DWORD>(AData.size() + 1)),
              ERROR_SUCCESS);
    FMapValues.push_back(AName);
  }

  void MapDword(const std::string& AName, DWORD AValue) {
    ASSERT_EQ(::RegSetValueExA(FMap, AName.c_str(), 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&AValue), sizeof AValue),
              ERROR_SUCCESS);
    FMapValues.push_back(AName);
  }

  // A subkey of the BIOS key, with a PortName value of the given type (none when AType is 0).
  void BiosPort(const std::string& ASub, DWORD AType, const std::string& APortName) {
    const std::string path = std::string(kBios) + "\\" + ASub;
    HKEY k = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr,
                                REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    FBiosKeys.push_back(path);
    if (AType != 0) {
      ASSERT_EQ(::RegSetValueExA(k, "PortName", 0, AType,
                                 reinterpret_cast<const BYTE*>(APortName.c_str()),
                                 static_cast<DWORD>(APortName.size() + 1)),
                ERROR_SUCCESS);
    }
    ::RegCloseKey(k);
  }

  std::vector<std::string> Added() {
    std::vector<std::string> all;
    EnumComPorts(all);
    std::vector<std::string> added;
    for (const std::string& n : all)
      if (std::find(FBefore.begin(), FBefore.end(), n) == FBefore.end()) added.push_back(n);
    return added;
  }

  HKEY FMap = nullptr;
  std::vector<std::string> FBefore;
  std::vector<std::string> FMapValues;
  std::vector<std::string> FBiosKeys;  // keys this test made, parents first

 private:
  // Creates Enum, Enum\BIOS, Enum\BIOS\*PNP0501 as needed, remembering the ones it made.
  bool CreateKeyChain(const std::string& APath) {
    size_t pos = 0;
    while (pos != std::string::npos) {
      pos = APath.find('\\', pos + 1);
      const std::string part = APath.substr(0, pos);
      HKEY k = nullptr;
      DWORD disp = 0;
      if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, part.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &k, &disp) != ERROR_SUCCESS)
        return false;
      ::RegCloseKey(k);
      if (disp == REG_CREATED_NEW_KEY) FBiosKeys.push_back(part);
    }
    return true;
  }
};

TEST_F(RegistryPorts, ReadsPlainStringsOfBothKeysOnceEach) {
  BiosPort("ZarnicA", REG_SZ, "ZCOM41");
  BiosPort("ZarnicB", REG_EXPAND_SZ, "ZCOM42");  // not a plain string
  BiosPort("ZarnicC", 0, "");                    // no PortName
  MapValue("\\Device\\ZarnicSerial1", REG_SZ, "zcom41");  // same port, other case
  MapValue("\\Device\\ZarnicSerial2", REG_SZ, "ZCOM43");
  MapValue("\\Device\\ZarnicSerial3", REG_EXPAND_SZ, "ZCOM44");
  MapDword("\\Device\\ZarnicSerial4", 45);
  // A long name: the data is longer than anything the key held before.
  const std::string longName = "ZCOM" + std::string(300, '9');
  MapValue("\\Device\\ZarnicSerial5", REG_SZ, longName);

  const std::vector<std::string> added = Added();
  // BIOS entries come first; the device map's spelling of a known port is dropped.
  const std::vector<std::string> expected = {"ZCOM41", "ZCOM43", longName};
  EXPECT_EQ(added, expected);
}

TEST_F(RegistryPorts, EntriesAlreadyInTheListStayFirst) {
  MapValue("\\Device\\ZarnicSerial1", REG_SZ, "ZCOM51");
  MapValue("\\Device\\ZarnicSerial2", REG_SZ, "ZCOM52");
  std::vector<std::string> list = {"zcom52", "Other"};
  EnumComPorts(list);
  ASSERT_GE(list.size(), 3u);
  EXPECT_EQ(list[0], "zcom52");
  EXPECT_EQ(list[1], "Other");
  EXPECT_EQ(std::count(list.begin(), list.end(), "ZCOM51"), 1);
  EXPECT_EQ(std::count(list.begin(), list.end(), "ZCOM52"), 0);
}

}  // namespace
