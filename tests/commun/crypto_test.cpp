/*
 * Checks the cryptographic helpers by their visible results: the length and alphabet of random
 * strings, HMAC-SHA256 against known values, and password hashes against right, wrong and
 * malformed input. It also makes a hash directly with libsodium, to show that stronger, older
 * settings are still accepted but reported for rehashing.
 */
#include "commun/crypto.h"

#include <gtest/gtest.h>
#include <sodium.h>

using namespace velk::crypto;

TEST(Crypto, HasardDeLaBonneForme) {
    auto h = hasard_hex(32);
    EXPECT_EQ(h.size(), 64u);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
    auto u = hasard_url(24);
    // Base64 carries 6 bits per character: 24 bytes are 192 bits, so exactly 32 characters and no
    // padding.
    EXPECT_EQ(u.size(), 32u);
    EXPECT_EQ(u.find_first_of("+/="), std::string::npos);
    EXPECT_NE(hasard_hex(16), hasard_hex(16));
}

TEST(Crypto, HmacConnu) {
    struct Cas {
        std::string cle, message, attendu;
    };
    for (const auto& c : std::vector<Cas>{
             // RFC 4231, test cases 2 and 6 (a key longer than the block is hashed first)
             {"Jefe", "what do ya want for nothing?",
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
             {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
             {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"}}) {
        EXPECT_EQ(hmac_sha256_hex(c.cle, c.message), c.attendu) << c.message;
    }
}

TEST(Crypto, MotDePasse) {
    auto h = hacher_mot_de_passe("secret123");
    EXPECT_EQ(h.rfind("$argon2id$", 0), 0u);
    EXPECT_NE(h, hacher_mot_de_passe("secret123"));  // salted
    EXPECT_TRUE(verifier_mot_de_passe("secret123", h));
    EXPECT_FALSE(verifier_mot_de_passe("secret124", h));
    // A stored value that is not a hash gives a plain refusal, not an exception.
    EXPECT_FALSE(verifier_mot_de_passe("secret123", "pas un hash"));
    EXPECT_TRUE(egal_constant("abc", "abc"));
    EXPECT_FALSE(egal_constant("abc", "abd"));
    EXPECT_FALSE(egal_constant("abc", "ab"));
}

// New hashes take 19 MiB and 2 passes; a hash of the former 64 MiB setting
// still verifies, and is the one to make again.
TEST(Crypto, MotDePasseParametresActuelsEtAnciens) {
    auto actuel = hacher_mot_de_passe("secret123");
    // The m field counts KiB: 19 MiB times 1024 is 19456.
    EXPECT_EQ(actuel.rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0u) << actuel;
    EXPECT_FALSE(mot_de_passe_a_rehacher(actuel));

    char ancien[crypto_pwhash_STRBYTES];
    // The 9 is the length of the password in bytes, without the final zero.
    ASSERT_EQ(crypto_pwhash_str(ancien, "secret123", 9, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                crypto_pwhash_MEMLIMIT_INTERACTIVE),
              0);
    EXPECT_TRUE(verifier_mot_de_passe("secret123", ancien));
    EXPECT_FALSE(verifier_mot_de_passe("secret124", ancien));
    EXPECT_TRUE(mot_de_passe_a_rehacher(ancien));
}
