/*
 * Tests the known_hosts matcher directly, with no server: every table case is expanded with fixed
 * keys and precomputed hashed names and judged, and further tables check the entry name a verdict
 * reports, the order of host key algorithms offered for a host, and loading a file that cannot be
 * read. libssh is initialised once for the suite because Key parses public keys through it.
 */
#include "known_hosts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

#include "known_hosts_cases.h"

// The known_hosts matcher on its own, with keys and hashed names OpenSSH's ssh-keygen made.
namespace quorvell::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Must match the port inside the names of kHashed; with any other port, Hashed throws for the
// hashed cases.
constexpr std::uint16_t kPort = 10022;

// key is the server's key, other a second RSA key and ed an Ed25519 key, in the order of
// KnownHostsKeys.
const KnownHostsKeys kKeys = {
    "ssh-rsa "
    "AAAAB3NzaC1yc2EAAAADAQABAAABAQC6IH0KC8ZrVdnKCB0C/ep7S9SNlQ7lS3aqrRySN5H6UDBRSsKlh2xe9YJrg3uea+"
    "gslEAXyddr7QtdpZ7STjS747yjnaderVj8k6F3Tpz3srMdULFdKdkI1n/"
    "HbybQ36VhbFE1FcLewEW2GncGnZKC0HrORJR4H"
    "HwobK5s4TzNfhduYCT1x9ljO4Loim8wflBe/"
    "ZPRu1cpR74V8BexTkvh2LtmAEQEj6F7YTmP8HXb9wsghDQMrYMi991qfCbX"
    "oPBZKF5LPExxdfHWn3gztfGMt+Q2pD/ahNTq6TO8b0Ljgv09fmF/nqZosZD1siJhRGmH7K0Idtaux3uck9P55qu7",
    "ssh-rsa "
    "AAAAB3NzaC1yc2EAAAADAQABAAABAQCQpbJrzjzuky26zOC0W8/"
    "8cWdxurnXyAmFJwGa75jLNZOCowex5ZP0dCddpkJQEKK"
    "B1mZfmyDgsLyMzsmbKgsulqdxF6WI3Xpr06zHTxq4ppKUeFMcDZW9wZcUjfP3SAUUZkAEh8i1Vn67AUeL6j3qHxIflJwHV"
    "V5"
    "uA0V6WZnwKcC84aJbP7sJ05tJwSoDb3QsoG+"
    "7CBUq6zZKqYRlXGDuKzqPJjSDLKT6gvKqx1UAwAaHZM3kzGPVc5dKuByanyS"
    "efTsv8j8AsjQ5y+UR5ObdaUTwQHzMLVcZDJjThhA5Rt32D+8w+p21VKCQdFzqJAvjJAL06w5XAvyq07HUGHWt",
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIJPzlqfTnsx6fh/k1ogMPbY/XU0JMU53PuODW2jhqunW",
};

// `ssh-keygen -H` on a line of each name.
const std::map<std::string, std::string> kHashed = {
    {"[127.0.0.1]:10022", "|1|Q7umYLP8f0H8k+D2IYFuRukJkwc=|92+v8eSRsJStgRiNp38FU06l1OI="},
    {"[otherhost]:10022", "|1|Dg22ZrmGIt0o1YLlpDpe8If/FOI=|D8VtHEu/vF62h7caenWrPbdeIJg="},
    {"[localhost]:10022", "|1|sra0+/sMRMoZRa02K/SUvcyARsQ=|e3qDLWIql33SEbe+RQI74qHnYRA="},
};

// Only the three names in kHashed can be hashed; any other throws std::logic_error instead of
// quietly producing a file that matches nothing.
std::string Hashed(const std::string& name) {
    const auto found = kHashed.find(name);
    if (found == kHashed.end()) throw std::logic_error("no hashed form of " + name);
    return found->second;
}

// Deleter so KeyPtr frees a libssh key through ssh_key_free when it goes out of scope.
struct KeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using KeyPtr = std::unique_ptr<ssh_key_struct, KeyFree>;

class KnownHostsTest : public ::testing::Test {
protected:
    // A static libssh is started by hand.
    static void SetUpTestSuite() { ASSERT_EQ(ssh_init(), SSH_OK); }
    static void TearDownTestSuite() { ssh_finalize(); }

    // Splits "type base64" at the first blank, maps the type word to a libssh key type and imports
    // the rest; throws std::runtime_error when libssh refuses it.
    static KeyPtr Key(const std::string& typeAndBase64) {
        const std::size_t blank = typeAndBase64.find(' ');
        ssh_key key = nullptr;
        if (ssh_pki_import_pubkey_base64(
                typeAndBase64.substr(blank + 1).c_str(),
                ssh_key_type_from_name(typeAndBase64.substr(0, blank).c_str()), &key) != SSH_OK)
            throw std::runtime_error("cannot read " + typeAndBase64);
        return KeyPtr(key);
    }
};

// Verdicts are compared as names so a failing check prints trusted or changed instead of an enum
// value.
const char* VerdictName(KnownHostVerdict verdict) {
    switch (verdict) {
        case KnownHostVerdict::kTrusted:
            return "trusted";
        case KnownHostVerdict::kChanged:
            return "changed";
        case KnownHostVerdict::kUnknown:
            return "unknown";
        case KnownHostVerdict::kRevoked:
            return "revoked";
    }
    return "?";
}

TEST_F(KnownHostsTest, EachRuleGivesOpenSshsVerdict) {
    const KeyPtr server = Key(kKeys.key);
    for (const auto& c : KnownHostsCases()) {
        SCOPED_TRACE(c.name);
        // The file is always expanded with kPort; on-port-22 cases are judged at port 22 instead.
        const std::uint16_t port = c.onPort22 ? 22 : kPort;
        const KnownHosts file(ExpandKnownHosts(c, kPort, kKeys, Hashed));
        EXPECT_STREQ(VerdictName(file.Judge(c.host, port, server.get()).verdict),
                     VerdictName(c.verdict));
    }
}

// The name a verdict was found under is the one the error message shows.
TEST_F(KnownHostsTest, TheVerdictNamesTheEntryItWasFoundUnder) {
    const KeyPtr server = Key(kKeys.key);
    struct Case {
        std::string lines, host;
        std::uint16_t port;
        std::string name;
    };
    // With nothing known the name is the lowercased host, bracketed with the port unless the port
    // is 22, e.g. Example.ORG on 10022 becomes [example.org]:10022; a plain-name line holding the
    // key, even revoked, gives the plain name, and one holding another key falls back to the
    // bracketed form.
    const Case cases[] = {
        {"", "Example.ORG", 10022, "[example.org]:10022"},
        {"", "Example.ORG", 22, "example.org"},
        {"", "::1", 10022, "[::1]:10022"},
        {"localhost " + kKeys.key, "localhost", 10022, "localhost"},
        {"localhost " + kKeys.other, "localhost", 10022, "[localhost]:10022"},
        {"@revoked localhost " + kKeys.key, "localhost", 10022, "localhost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines + " / " + c.host);
        EXPECT_EQ(KnownHosts(c.lines).Judge(c.host, c.port, server.get()).name, c.name);
    }
}

TEST_F(KnownHostsTest, TheKeyTypesHeldForTheHostAreAskedForFirst) {
    const std::string rest = "ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256";
    const std::string byDefault = "rsa-sha2-512,rsa-sha2-256,ssh-ed25519," + rest;
    const std::string edFirst = "ssh-ed25519,rsa-sha2-512,rsa-sha2-256," + rest;
    const std::string ecdsa =
        "ecdsa-sha2-nistp256 "
        "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBJQOxf3tzGNEUzLANln/"
        "Cv0mLTt/eBOOLAo2r32dhlxvIgC6jRNlhcOFMTnW2ByroTaoLwiWomEbuNkBbK00Xb0=";
    const std::string host = "[127.0.0.1]:10022 ";
    struct Case {
        const char* name;
        std::string lines;
        std::string algorithms;
    };
    // Key types held for the host move to the front in file order while the rest keep the default
    // order; lines that do not apply, for another port or host, negated, revoked or a certificate
    // authority, leave the default.
    const Case cases[] = {
        {"nothing known", "", byDefault},
        {"an RSA key", host + kKeys.key, byDefault},
        {"an Ed25519 key", host + kKeys.ed, edFirst},
        {"an Ed25519 key under the plain name", "127.0.0.1 " + kKeys.ed, edFirst},
        {"keys in the file's order",
         host + ecdsa + "\n" + host + kKeys.ed + "\n" + host + kKeys.key,
         "ecdsa-sha2-nistp256,ssh-ed25519,rsa-sha2-512,rsa-sha2-256,ecdsa-sha2-nistp521,"
         "ecdsa-sha2-nistp384"},
        {"an RSA key before an Ed25519 key", host + kKeys.key + "\n" + host + kKeys.ed, byDefault},
        {"an Ed25519 key for another port", "[127.0.0.1]:1 " + kKeys.ed, byDefault},
        {"an Ed25519 key for another host", "otherhost " + kKeys.ed, byDefault},
        {"a negated Ed25519 line", "*,!*127.0.0.1* " + kKeys.ed, byDefault},
        {"a revoked Ed25519 key", "@revoked " + host + kKeys.ed, byDefault},
        {"an Ed25519 certificate authority", "@cert-authority " + host + kKeys.ed, byDefault},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string algorithms = KnownHosts(c.lines).HostKeyAlgorithms("127.0.0.1", 10022);
        EXPECT_EQ(algorithms, c.algorithms);
        // SHA-1 signatures are never asked for.
        EXPECT_THAT("," + algorithms + ",", Not(HasSubstr(",ssh-rsa,")));
    }
    // The default must equal the list offered when nothing is known.
    EXPECT_EQ(KnownHosts::DefaultHostKeyAlgorithms(), byDefault);
}

TEST_F(KnownHostsTest, AFileThatCannotBeReadIsNone) {
    // Both a missing path and a directory must load as nothing rather than as an empty file.
    EXPECT_FALSE(KnownHosts::Load(std::filesystem::temp_directory_path() / "no such known_hosts"));
    EXPECT_FALSE(KnownHosts::Load(std::filesystem::temp_directory_path()));
}

}  // namespace
}  // namespace quorvell::testing
