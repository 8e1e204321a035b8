/*
 * Checks that dates and times are read strictly, with impossible days, unpadded fields and extra
 * characters refused, and that what was read is written back as the same text.
 */
#include "commun/temps.h"

#include <gtest/gtest.h>

using namespace velk;

TEST(Temps, AllerRetourDuTexte) {
    auto t = temps::lire("2025-03-07 14:05:09");
    ASSERT_TRUE(t);
    EXPECT_EQ(temps::formater(*t), "2025-03-07 14:05:09");
    EXPECT_EQ(temps::formater_date(*t), "2025-03-07");
    // Friday is 4 when days are counted from Monday as 0.
    EXPECT_EQ(temps::jour_semaine(*t), 4);  // a Friday
    EXPECT_FALSE(temps::lire("2025-02-30 10:00:00"));
    EXPECT_FALSE(temps::lire("2025-03-07 14:05:09x"));
    EXPECT_FALSE(temps::lire("hier"));
}

TEST(Temps, DateSeuleLueSansRienDAutre) {
    using namespace std::chrono;
    // Expected days are built from calendar values rather than text, so a reading error cannot be
    // hidden by a matching formatting error.
    const std::pair<const char*, std::optional<local_days>> cas[] = {
        {"2025-03-07", local_days{2025y / March / 7}},
        {"2024-02-29", local_days{2024y / February / 29}},
        {"2025-02-29", std::nullopt},  // not a leap year
        {"2025-13-01", std::nullopt},
        {"2025-3-07", std::nullopt},
        {"2025-03-+7", std::nullopt},
        {" 2025-03-07", std::nullopt},
        {"2025-03-07 10:00:00", std::nullopt},
        {"2025/03/07", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [texte, attendue] : cas) EXPECT_EQ(temps::lire_date(texte), attendue) << texte;
    // A year below 1000 keeps its leading zero, so the text stays ten characters long.
    EXPECT_EQ(temps::formater_date(Instant{*temps::lire_date("0999-12-31")}), "0999-12-31");
}
