#include "commun/crypto.h"

#include <gtest/gtest.h>

using namespace velk::crypto;

TEST(Crypto, HasardDeLaBonneForme) {
    auto h = hasard_hex(32);
    EXPECT_EQ(h.size(), 64u);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
    auto u = hasard_url(24);
    EXPECT_EQ(u.size(), 32u);
    EXPECT_EQ(u.find_first_of("+/="), std::string::npos);
    EXPECT_NE(hasard_hex(16), hasard_hex(16));
}

TEST(Crypto, HmacConnu) {
    // RFC 4231, test case 2
    EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Crypto, MotDePasse) {
    auto h = hacher_mot_de_passe("secret123");
    EXPECT_EQ(h.rfind("$argon2id$", 0), 0u);
    EXPECT_NE(h, hacher_mot_de_passe("secret123"));  // salted
    EXPECT_TRUE(verifier_mot_de_passe("secret123", h));
    EXPECT_FALSE(verifier_mot_de_passe("secret124", h));
    EXPECT_FALSE(verifier_mot_de_passe("secret123", "pas un hash"));
    EXPECT_TRUE(egal_constant("abc", "abc"));
    EXPECT_FALSE(egal_constant("abc", "abd"));
    EXPECT_FALSE(egal_constant("abc", "ab"));
}
