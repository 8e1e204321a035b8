#include "commun/temps.h"

#include <gtest/gtest.h>

using namespace velk;

TEST(Temps, AllerRetourDuTexte) {
    auto t = temps::lire("2025-03-07 14:05:09");
    ASSERT_TRUE(t);
    EXPECT_EQ(temps::formater(*t), "2025-03-07 14:05:09");
    EXPECT_EQ(temps::formater_date(*t), "2025-03-07");
    EXPECT_EQ(temps::jour_semaine(*t), 4);  // a Friday
    EXPECT_FALSE(temps::lire("2025-02-30 10:00:00"));
    EXPECT_FALSE(temps::lire("2025-03-07 14:05:09x"));
    EXPECT_FALSE(temps::lire("hier"));
}
