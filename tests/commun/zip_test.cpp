// The zip writer: the format's checksum, and a reader that stops midway.
#include "commun/zip.h"

#include <gtest/gtest.h>

namespace velk::zip {

TEST(Zip, SommeDeControle) {
    EXPECT_EQ(crc32(""), 0U);
    EXPECT_EQ(crc32("123456789"), 0xCBF43926U);  // the check value of CRC-32
    EXPECT_EQ(crc32("6789", crc32("12345")), 0xCBF43926U) << "continued piece by piece";
}

TEST(Zip, ArchiveEtLecteurParti) {
    std::string archive;
    Ecrivain z([&](std::string_view o) {
        archive += o;
        return true;
    });
    ASSERT_TRUE(z.ajouter("dossier/é.txt", "bonjour"));
    ASSERT_TRUE(z.finir());
    // Local header, name, bytes, central directory, end record.
    EXPECT_EQ(archive.substr(0, 4), std::string("PK\x03\x04", 4));
    EXPECT_NE(archive.find("dossier/é.txtbonjour"), std::string::npos);
    EXPECT_EQ(archive.size(), 30 + 14 + 7 + 46 + 14 + 22u);
    EXPECT_EQ(archive.substr(archive.size() - 22, 4), std::string("PK\x05\x06", 4));

    int ecritures = 0;
    Ecrivain parti([&](std::string_view) { return ++ecritures < 2; });
    EXPECT_FALSE(parti.ajouter("a.txt", "a"));
    EXPECT_FALSE(parti.ajouter("b.txt", "b"));
    EXPECT_FALSE(parti.finir());
    EXPECT_EQ(ecritures, 2) << "nothing written once the reader is gone";
}

}  // namespace velk::zip
