#include "host/server/HostIdentityStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "platform/store/AppFolders.h"
#include "platform/store/AtomicFile.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

using testing::TemporaryFolder;

// The identity stores in a fresh folder; each load uses stores read afresh
// from disk, as a new launch would.
class HostIdentityStoreTest : public ::testing::Test {
  protected:
    std::shared_ptr<UserDefaults> defaults() { return std::make_shared<UserDefaults>(folders.defaultsFile()); }
    std::shared_ptr<SecretStore> secrets() { return std::make_shared<SecretStore>(folders.secretsFolder()); }
    HostIdentityStore store() { return HostIdentityStore(defaults(), secrets(), folders.dataFolder()); }

    std::optional<std::string> storedSecret() {
        auto read = secrets()->read(HostIdentityStore::secretService, HostIdentityStore::secretAccount);
        if (!read || !*read) return std::nullopt;
        return toString(**read);
    }
    std::string fileText(const std::filesystem::path& path) {
        auto bytes = AtomicFile::read(path, 64 << 20);
        return bytes ? toString(*bytes) : std::string();
    }
    void writeFile(const std::filesystem::path& path, std::string_view text) {
        ASSERT_TRUE(AtomicFile::write(path, asBytes(text)));
    }
    std::filesystem::path identityFile() { return folders.dataFolder() / "identity.json"; }

    TemporaryFolder folder;
    AppFolders folders = AppFolders::underRoot(folder.path());
};

TEST_F(HostIdentityStoreTest, AFirstRunHoldsAnUpperCaseUUIDAndASecretKeptOnlyInTheStore) {
    const auto identity = store().loadOrCreate();
    ASSERT_TRUE(identity);
    EXPECT_TRUE(std::regex_match(identity->hostID,
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << identity->hostID;
    EXPECT_EQ(identity->secretKeyBase64.size(), 44u);
    EXPECT_EQ(storedSecret(), identity->secretKeyBase64);
    EXPECT_EQ(defaults()->stringValue("OrvaneHost.hostID"), identity->hostID);
    EXPECT_EQ(fileText(identityFile()), R"({"hostID":")" + identity->hostID + R"("})");
    for (const auto& file : {folders.defaultsFile(), identityFile()}) {
        EXPECT_EQ(fileText(file).find(identity->secretKeyBase64), std::string::npos) << file;
    }
    const auto again = store().loadOrCreate();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *identity) << "the next launch finds the same identity";
}

TEST_F(HostIdentityStoreTest, ALegacyIdentityFileKeepsItsIdentityAndLosesItsPlainSecret) {
    const std::string secret = "c2VjcmV0LXNlY3JldC1zZWNyZXQtc2VjcmV0LTEyMzQ=";
    writeFile(identityFile(),
              R"({"hostID":"0A1B2C3D-0000-4000-8000-000000000001","secretKeyBase64":")" + secret + R"("})");
    const auto identity = store().loadOrCreate();
    ASSERT_TRUE(identity);
    EXPECT_EQ(*identity, (HostIdentity{"0A1B2C3D-0000-4000-8000-000000000001", secret}));
    EXPECT_EQ(storedSecret(), secret);
    EXPECT_EQ(fileText(identityFile()).find(secret), std::string::npos);
    EXPECT_EQ(defaults()->stringValue("OrvaneHost.hostID"), identity->hostID);
    EXPECT_FALSE(defaults()->stringValue("OrvaneHost.secretKeyBase64"));
}

TEST_F(HostIdentityStoreTest, APlainSecretInTheDefaultsMovesToTheStore) {
    ASSERT_TRUE(defaults()->setString("OrvaneHost.hostID", "HOST-A"));
    ASSERT_TRUE(defaults()->setString("OrvaneHost.secretKeyBase64", "legacy-secret"));
    const auto identity = store().loadOrCreate();
    ASSERT_TRUE(identity);
    EXPECT_EQ(*identity, (HostIdentity{"HOST-A", "legacy-secret"}));
    EXPECT_EQ(storedSecret(), "legacy-secret");
    EXPECT_FALSE(defaults()->stringValue("OrvaneHost.secretKeyBase64"));
}

TEST_F(HostIdentityStoreTest, AHostIDWithoutAnySecretGetsANewIdentityAltogether) {
    ASSERT_TRUE(defaults()->setString("OrvaneHost.hostID", "HOST-A"));
    ASSERT_TRUE(defaults()->setString("OrvaneHost.secretKeyBase64", ""));
    const auto identity = store().loadOrCreate();
    ASSERT_TRUE(identity);
    EXPECT_NE(identity->hostID, "HOST-A");
    EXPECT_EQ(identity->secretKeyBase64.size(), 44u);
}

TEST_F(HostIdentityStoreTest, ASecretTheStoreRefusesFailsTheLoadAndKeepsThePlainCopy) {
    ASSERT_TRUE(defaults()->setString("OrvaneHost.hostID", "HOST-A"));
    ASSERT_TRUE(defaults()->setString("OrvaneHost.secretKeyBase64", "legacy-secret"));
    // A file where the store's folder should be: every write is refused.
    writeFile(folders.secretsFolder(), "not a folder");
    const auto identity = store().loadOrCreate();
    ASSERT_FALSE(identity);
    EXPECT_EQ(defaults()->stringValue("OrvaneHost.secretKeyBase64"), "legacy-secret")
        << "the plain copy goes only once the store has it";

    ASSERT_TRUE(defaults()->remove("OrvaneHost.secretKeyBase64"));
    EXPECT_FALSE(store().loadOrCreate()) << "a new secret the store refuses fails too";
}

TEST_F(HostIdentityStoreTest, AnUnreadableIdentityFileIsNoError) {
    const std::string nestedTooDeep = R"({"hostID":"x","k":)" + std::string(200, '[') + std::string(200, ']') + "}";
    for (std::string_view text :
         std::initializer_list<std::string_view>{"", "{", "[]", R"({"hostID":7})", R"({"hostID":""})", nestedTooDeep}) {
        SCOPED_TRACE(text);
        writeFile(identityFile(), text);
        ASSERT_TRUE(defaults()->remove("OrvaneHost.hostID"));
        const auto identity = store().loadOrCreate();
        ASSERT_TRUE(identity);
        EXPECT_EQ(identity->hostID.size(), 36u);
    }
}

}  // namespace
}  // namespace orvane
