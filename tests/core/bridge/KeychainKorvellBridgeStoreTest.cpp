#include "core/bridge/KeychainKorvellBridgeStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "core/common/Log.h"
#include "platform/store/AtomicFile.h"
#include "tests/core/bridge/support/BridgePrinting.h"
#include "tests/core/bridge/support/RunPython.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace keychain_korvell_bridge_store_test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view service = "com.orvane.bridge";
constexpr std::string_view account = "pairedDevices";

KorvellBridgePairedDevice device(std::string id, double lastSeen) {
    return {.deviceID = std::move(id),
            .deviceName = "Pad \u00FC",
            .secretBase64 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",
            .boundAt = 1767225600,
            .lastSeen = lastSeen};
}

class KeychainKorvellBridgeStoreTest : public ::testing::Test {
  protected:
    fs::path itemFile(std::string_view itemAccount = account) const {
        return secrets.folder() / *SecretStore::itemFileName(service, itemAccount);
    }
    std::string itemText(std::string_view itemAccount = account) const {
        auto bytes = AtomicFile::read(itemFile(itemAccount), 64 << 20);
        return bytes ? toString(*bytes) : "<absent>";
    }
    void writeItem(std::string_view text) { ASSERT_TRUE(secrets.write(service, account, asBytes(text))); }

    testing::TemporaryFolder root;
    SecretStore secrets{root / "Keychain"};
    KeychainKorvellBridgeStore store{secrets, std::string(service), std::string(account)};
};

TEST_F(KeychainKorvellBridgeStoreTest, FirstSaveMakesAPrivateItemPythonReadsAndASecondSaveReplacesIt) {
    EXPECT_TRUE(store.loadDevices().empty());
    const std::vector devices = {device("A", 1767225612.5), device("B", 1767225700)};
    store.saveDevices(devices);
    EXPECT_EQ(testing::fileMode(itemFile()), 0600u);
    EXPECT_EQ(testing::runPython("import json,sys; d=json.load(open(sys.argv[1])); "
                                 "print(type(d).__name__, len(d), all(sorted(r)==sorted([\"deviceID\",\"deviceName\","
                                 "\"secretBase64\",\"boundAt\",\"lastSeen\"]) for r in d), d[0][\"deviceName\"], "
                                 "d[0][\"lastSeen\"], d[1][\"boundAt\"])",
                                 itemFile().string()),
              "list 2 True Pad \u00FC 1767225612.5 1767225600.0\n");
    EXPECT_EQ(store.loadDevices(), devices);

    store.saveDevices({devices[1]});
    EXPECT_EQ(KeychainKorvellBridgeStore(secrets, std::string(service), std::string(account)).loadDevices(),
              std::vector{devices[1]});
    store.saveDevices({});
    EXPECT_EQ(itemText(), "[]");
    EXPECT_TRUE(store.loadDevices().empty());
}

TEST_F(KeychainKorvellBridgeStoreTest, ANonFiniteTimeSavesNothing) {
    store.saveDevices({device("A", 1)});
    const std::string before = itemText();
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        store.saveDevices({device("A", 2), device("B", bad)});
        EXPECT_EQ(itemText(), before);
    }
    auto badBoundAt = device("C", 3);
    badBoundAt.boundAt = -std::numeric_limits<double>::infinity();
    store.saveDevices({badBoundAt});
    EXPECT_EQ(itemText(), before);
}

TEST_F(KeychainKorvellBridgeStoreTest, AnUnreadableItemLoadsEmptyAndIsKeptAsideBeforeTheNextSave) {
    const std::string unreadable =
        R"([{"deviceID":"A","deviceName":"Pad","secretBase64":"c2VjcmV0","boundAt":1,"lastSeen":2},)"
        R"({"deviceID":"B","deviceName":"Pad","secretBase64":"c2VjcmV0","boundAt":1}])";
    writeItem(unreadable);
    ScopedLogCapture log;
    EXPECT_TRUE(store.loadDevices().empty());
    EXPECT_EQ(itemText(std::string(account) + ".unreadable"), "<absent>");

    store.saveDevices({device("C", 5)});
    EXPECT_EQ(itemText(std::string(account) + ".unreadable"), unreadable);
    EXPECT_EQ(store.loadDevices(), std::vector{device("C", 5)});
    ASSERT_EQ(log->messages("KorvellBridgeStore").size(), 1u);
    EXPECT_FALSE(log->contains("c2VjcmV0"));

    // Once set aside, later saves simply replace the item.
    store.saveDevices({device("D", 6)});
    EXPECT_EQ(itemText(std::string(account) + ".unreadable"), unreadable);
    EXPECT_EQ(log->messages("KorvellBridgeStore").size(), 1u);
}

TEST_F(KeychainKorvellBridgeStoreTest, ASaveBeforeAnyLoadStillKeepsAnUnreadableItemAside) {
    writeItem("not json");
    store.saveDevices({device("A", 1)});
    EXPECT_EQ(itemText(std::string(account) + ".unreadable"), "not json");
    EXPECT_EQ(store.loadDevices(), std::vector{device("A", 1)});
}

TEST_F(KeychainKorvellBridgeStoreTest, WhenTheItemCannotBeKeptAsideNothingIsWritten) {
    writeItem("{}");
    EXPECT_TRUE(store.loadDevices().empty());
    // A folder where the copy should go makes the rename fail.
    fs::create_directories(itemFile(std::string(account) + ".unreadable") / "x");
    store.saveDevices({device("A", 1)});
    EXPECT_EQ(itemText(), "{}");
}

TEST_F(KeychainKorvellBridgeStoreTest, AnItemThatCannotBeReadIsKeptAsideToo) {
    fs::create_directories(itemFile() / "x");  // reading it fails with EISDIR
    EXPECT_TRUE(store.loadDevices().empty());
    store.saveDevices({device("A", 1)});
    EXPECT_TRUE(fs::is_directory(itemFile(std::string(account) + ".unreadable") / "x"));
    EXPECT_EQ(store.loadDevices(), std::vector{device("A", 1)});
}

TEST(KorvellDeviceListTest, DecodesWholeOrNotAtAll) {
    const std::string good = R"({"deviceID":"A","deviceName":"N","secretBase64":"S","boundAt":1,"lastSeen":2.5})";
    struct Case {
        const char* what;
        std::string text;
        size_t devices;  // npos: no list
    };
    constexpr size_t none = std::string::npos;
    const Case cases[] = {
        {"empty array", "[]", 0},
        {"one record", "[" + good + "]", 1},
        {"extra keys ignored",
         R"([{"x":0,"deviceID":"A","deviceName":"N","secretBase64":"S","boundAt":1,"lastSeen":2}])", 1},
        {"integer, negative and exponent times",
         R"([{"deviceID":"A","deviceName":"N","secretBase64":"S","boundAt":-5,"lastSeen":1e9}])", 1},
        {"unsigned 64-bit time",
         R"([{"deviceID":"A","deviceName":"N","secretBase64":"S","boundAt":18446744073709551615,"lastSeen":0}])", 1},
        {"missing lastSeen", "[" + good + R"(,{"deviceID":"B","deviceName":"N","secretBase64":"S","boundAt":1}])",
         none},
        {"time as string", R"([{"deviceID":"A","deviceName":"N","secretBase64":"S","boundAt":"1","lastSeen":2}])",
         none},
        {"time beyond double", R"([{"deviceID":"A","deviceName":"N","secretBase64":"S","boundAt":1e400,"lastSeen":2}])",
         none},
        {"name as number", R"([{"deviceID":"A","deviceName":7,"secretBase64":"S","boundAt":1,"lastSeen":2}])", none},
        {"null secret", R"([{"deviceID":"A","deviceName":"N","secretBase64":null,"boundAt":1,"lastSeen":2}])", none},
        {"element not an object", "[" + good + ",3]", none},
        {"object, not array", good, none},
        {"not JSON", "[", none},
        {"empty", "", none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto list = decodeKorvellDeviceList(c.text);
        EXPECT_EQ(list ? list->size() : none, c.devices);
    }
}

TEST(KorvellDeviceListTest, RoundTripsAndNeverPrintsTheSecret) {
    const std::vector devices = {device("A", 0.1), device("\u00E9\"\\", -1e300)};
    const auto text = encodeKorvellDeviceList(devices);
    ASSERT_TRUE(text);
    EXPECT_EQ(decodeKorvellDeviceList(*text), devices);
    EXPECT_EQ(encodeKorvellDeviceList({}), "[]");

    auto badName = device("A", 1);
    badName.deviceName = "\xFF";
    EXPECT_FALSE(encodeKorvellDeviceList({badName}));

    const std::string printed = ::testing::PrintToString(devices[0]);
    EXPECT_EQ(printed.find(devices[0].secretBase64), std::string::npos);
    EXPECT_NE(printed.find("deviceID: \"A\""), std::string::npos);
}

TEST(InMemoryKorvellBridgeStoreTest, ReturnsTheInitialListUntilTheFirstSave) {
    InMemoryKorvellBridgeStore store({device("A", 1)});
    EXPECT_EQ(store.loadDevices(), std::vector{device("A", 1)});
    store.saveDevices({device("B", 2), device("C", 3)});
    EXPECT_EQ(store.loadDevices(), (std::vector{device("B", 2), device("C", 3)}));
}

}  // namespace
}  // namespace keychain_korvell_bridge_store_test
}  // namespace orvane
