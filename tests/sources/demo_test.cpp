/*
 * Looks customers up in a JSON document: a phone number goes in, and a record with a known flag, a
 * first name and a list of repairs comes out. Two tests run on the small document below, one
 * varying the number and one the optional repair reference. The others cover malformed content,
 * the file shipped with the program and the digit filter that numbers go through.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commun/ressources.h"
#include "sources/source.h"

namespace velk::sources {
namespace {

const char* FICHIER = R"({"clients": [
  {"telephone": "+225 07 08 12 34 56", "prenom": "Aminata",
   "reparations": [{"reference": "VLK-A7K2", "appareil": "Galaxy A14"},
                   {"reference": "VLK-B3M9", "appareil": "iPhone 11"}]},
  {"telephone": "0501234567", "prenom": "Koffi", "reparations": []},
  {"telephone": "33 05 01 23 45 67", "prenom": "Homonyme", "reparations": []},
  {"telephone": "", "prenom": "Sans numéro", "reparations": []},
  {"telephone": "1234", "prenom": null, "reparations": [{"reference": "VLK-C1"}]}
]})";

TEST(Demo, TrouveParLesDixDerniersChiffres) {
    DemoSource demo(FICHIER);
    struct Cas {
        std::string telephone;
        Json prenom;  // null with client_connu false: no match
        bool connu;
    };
    // An empty or letters-only number leaves no digits and must not match the customer whose
    // stored number is empty. 1234 has fewer than ten digits and still finds its customer.
    const Cas cas[] = {
        {"2250708123456", "Aminata", true},
        {"0708123456", "Aminata", true},
        {"+225 07-08-12-34-56", "Aminata", true},
        {"2250501234567", "Koffi", true},  // first of two sharing the last ten digits
        {"33 0501234567", "Koffi", true},
        {"1234", nullptr, true},
        {"2250799999999", nullptr, false},
        {"", nullptr, false},
        {"abc", nullptr, false},
    };
    for (const auto& c : cas) {
        Json r = *demo.suivi(c.telephone).fiche();
        // A null first name does not prove a miss: 1234 gives null for a known customer, so the
        // flag is checked as well.
        EXPECT_EQ(r["client_connu"], c.connu) << c.telephone;
        EXPECT_EQ(r["prenom"], c.prenom) << c.telephone;
    }
    EXPECT_EQ(demo.suivi("2250799999999").fiche()->dump(),
              R"({"client_connu":false,"prenom":null,"reparations":[]})");
}

TEST(Demo, FiltreParReference) {
    DemoSource demo(FICHIER);
    struct Cas {
        std::optional<std::string> reference;
        std::vector<std::string> trouvees;
    };
    // An absent reference and an empty one both mean no filter. Otherwise surrounding blanks and
    // letter case are ignored, and an unknown reference empties the list while the customer stays
    // known.
    const Cas cas[] = {
        {std::nullopt, {"VLK-A7K2", "VLK-B3M9"}},
        {"", {"VLK-A7K2", "VLK-B3M9"}},
        {"  vlk-a7k2 \t", {"VLK-A7K2"}},
        {"VLK-B3M9", {"VLK-B3M9"}},
        {"VLK-ZZZZ", {}},
    };
    for (const auto& c : cas) {
        Json r = *demo.suivi("2250708123456", c.reference).fiche();
        EXPECT_EQ(r["client_connu"], true);
        std::vector<std::string> refs;
        for (const auto& rep : r["reparations"]) refs.push_back(rep["reference"]);
        EXPECT_EQ(refs, c.trouvees) << c.reference.value_or("(absent)");
    }
    EXPECT_EQ(demo.suivi("0708123456", "vlk-a7k2").fiche()->dump(),
              R"({"client_connu":true,"prenom":"Aminata","reparations":)"
              R"([{"reference":"VLK-A7K2","appareil":"Galaxy A14"}]})");
}

TEST(Demo, FichierMalFormeRefuse) {
    for (const char* contenu : {"", "{", "[]", R"({"clients": {}})", R"({"autre": []})"})
        EXPECT_THROW(DemoSource{contenu}, std::runtime_error) << contenu;
    EXPECT_THROW(DemoSource::depuis_fichier("/nonexistent/demo.json"), std::runtime_error);
}

// The shipped file: every customer is found from a WhatsApp-style number, and
// nobody shadows anybody else.
TEST(Demo, FichierLivre) {
    auto demo = DemoSource::depuis_fichier((ressources::dossier() / "data/demo.json").string());
    EXPECT_EQ(demo->nom(), "demo");
    const Json& clients = demo->clients();
    ASSERT_GE(clients.size(), 5u);
    bool devis = false, sans_reparation = false, plusieurs = false;
    for (const auto& client : clients) {
        // Shipped numbers need at least ten digits: with nine, size() - 10 would wrap around and
        // substr would throw.
        std::string tel = chiffres(client["telephone"].get<std::string>());
        Json r = *demo->suivi("225" + tel.substr(tel.size() - 10)).fiche();
        EXPECT_EQ(r["prenom"], client["prenom"]) << tel;
        EXPECT_EQ(r["reparations"], client["reparations"]);
        for (const auto& rep : client["reparations"]) {
            EXPECT_TRUE(rep["reference"].is_string());
            devis |= rep.contains("devis_montant");
        }
        sans_reparation |= client["reparations"].empty();
        plusieurs |= client["reparations"].size() > 1;
    }
    EXPECT_TRUE(devis && sans_reparation && plusieurs);
}

TEST(Sources, Chiffres) {
    // In the last case the leading digit is not ASCII and takes several bytes; they are dropped
    // and just the 4 is kept.
    const std::pair<const char*, const char*> cas[] = {
        {"+225 07-08 12.34", "22507081234"}, {"", ""}, {"abc", ""}, {"٣4", "4"}};
    for (const auto& [entree, sortie] : cas) EXPECT_EQ(chiffres(entree), sortie);
}

}  // namespace
}  // namespace velk::sources
