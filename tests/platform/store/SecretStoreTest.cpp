#include "platform/store/SecretStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// The item as text; "<absent>" for no item, "<error>" for a failed read.
std::string itemText(const SecretStore& store, std::string_view service, std::string_view account) {
    auto item = store.read(service, account);
    if (!item) return "<error>";
    return *item ? toString(**item) : "<absent>";
}

class SecretStoreTest : public ::testing::Test {
  protected:
    testing::TemporaryFolder root;
    fs::path folder = root / "data" / "OrvaneHost" / "Keychain";
    SecretStore store{folder};
};

TEST_F(SecretStoreTest, WriteReadReplaceRemove) {
    EXPECT_EQ(itemText(store, "com.vardel.orvane", "pairing"), "<absent>");
    ASSERT_TRUE(store.write("com.vardel.orvane", "pairing", asBytes("secret-1")));
    ASSERT_TRUE(store.write("com.vardel.orvane", "pairing", asBytes("secret-2")));
    EXPECT_EQ(itemText(store, "com.vardel.orvane", "pairing"), "secret-2");
    EXPECT_EQ(itemText(SecretStore(folder), "com.vardel.orvane", "pairing"), "secret-2");
    ASSERT_TRUE(store.remove("com.vardel.orvane", "pairing"));
    EXPECT_EQ(itemText(store, "com.vardel.orvane", "pairing"), "<absent>");
    EXPECT_TRUE(store.remove("com.vardel.orvane", "pairing"));
}

TEST_F(SecretStoreTest, MoveRenamesAnItemOverAnOlderOne) {
    ASSERT_TRUE(store.write("s", "list", asBytes("new")));
    ASSERT_TRUE(store.write("s", "list.aside", asBytes("old")));
    ASSERT_TRUE(store.move("s", "list", "list.aside"));
    EXPECT_EQ(itemText(store, "s", "list"), "<absent>");
    EXPECT_EQ(itemText(store, "s", "list.aside"), "new");
    EXPECT_EQ(testing::fileMode(folder / *SecretStore::itemFileName("s", "list.aside")), 0600u);

    auto missing = store.move("s", "list", "list.aside");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().isNotFound());
    EXPECT_EQ(itemText(store, "s", "list.aside"), "new");
}

TEST_F(SecretStoreTest, FolderAndItemsArePrivate) {
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);  // left loose by hand: tightened on the next write
    ASSERT_TRUE(store.write("s", "a", asBytes("x")));
    EXPECT_EQ(testing::fileMode(folder), 0700u);
    EXPECT_EQ(testing::fileMode(folder / *SecretStore::itemFileName("s", "a")), 0600u);
}

TEST_F(SecretStoreTest, NoItemNameReachesOutsideTheFolderOrSharesAFile) {
    const std::pair<std::string, std::string> items[] = {
        {"..", ".."},
        {"../../escape", "x"},
        {"/etc/passwd", "/"},
        {std::string("nul\0byte", 8), "a"},
        {"ab", "c"},
        {"a", "bc"},
        {"", ""},
        {"a.b", ""},
        {"a", ".b"},
    };
    for (size_t i = 0; i < std::size(items); ++i) {
        ASSERT_TRUE(store.write(items[i].first, items[i].second, toBytes(std::to_string(i))));
    }
    for (size_t i = 0; i < std::size(items); ++i) {
        EXPECT_EQ(itemText(store, items[i].first, items[i].second), std::to_string(i));
    }
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
        if (!entry.is_regular_file()) continue;
        ++files;
        EXPECT_EQ(entry.path().parent_path(), folder);
    }
    EXPECT_EQ(files, std::size(items));
    EXPECT_EQ(*SecretStore::itemFileName("..", "/"), "2e2e.2f.item");
}

TEST_F(SecretStoreTest, OverlongNamesAreRefused) {
    const std::string longName(SecretStore::maxNameBytes, 'x');
    EXPECT_EQ(store.write(longName, "a", asBytes("x")).error().kind, StoreErrorKind::refused);
    EXPECT_EQ(store.read(longName, "a").error().kind, StoreErrorKind::refused);
    EXPECT_TRUE(store.write(longName, "", asBytes("x")));
}

TEST_F(SecretStoreTest, FailuresReachTheCallerWithoutTheSecret) {
    fs::create_directories(folder.parent_path());
    std::ofstream(folder) << "a file where the folder should be";
    auto written = store.write("s", "a", asBytes("hunter2-secret"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, StoreErrorKind::system);
    EXPECT_EQ(written.error().description.find("hunter2"), std::string::npos);
    EXPECT_FALSE(store.read("s", "a"));  // ENOTDIR, not "no such item"

    fs::remove(folder);
    fs::create_directories(folder / *SecretStore::itemFileName("s", "a") / "x");
    EXPECT_EQ(store.read("s", "a").error().code, EISDIR);
    EXPECT_FALSE(store.remove("s", "a"));
}

}  // namespace
}  // namespace orvane
