// The workbook export over HTTP, its file opened as a spreadsheet would:
// a zip whose sheets are XML.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "commun/crypto.h"
#include "support_app.h"

using namespace velk;
using namespace std::chrono;

namespace {

// Zip numbers are little-endian and memcpy keeps the bytes in their order, so the value is right
// on a little-endian machine. memcpy also copes with an unaligned offset. The caller keeps p + 4
// within the string.
std::uint32_t lire32(const std::string& o, std::size_t p) {
    std::uint32_t v = 0;
    std::memcpy(&v, o.data() + p, 4);
    return v;
}
std::uint16_t lire16(const std::string& o, std::size_t p) {
    std::uint16_t v = 0;
    std::memcpy(&v, o.data() + p, 2);
    return v;
}

// The entries of a zip archive by name, through its central directory.
std::map<std::string, std::string> dezipper(const std::string& zip) {
    std::map<std::string, std::string> entrees;
    // The end record sits at the tail of the archive, so the search runs backwards.
    const std::size_t fin = zip.rfind(std::string("PK\x05\x06", 4));
    // 22 bytes is the fixed size of that record. Without a whole one the map comes back empty, and
    // the lookups of the tests then find empty text.
    if (fin == std::string::npos || fin + 22 > zip.size()) return entrees;
    // The end record holds the start of the central directory at offset 16 and the number of
    // entries at offset 10.
    std::size_t p = lire32(zip, fin + 16);
    for (int i = 0, n = lire16(zip, fin + 10); i < n; ++i) {
        const auto methode = lire16(zip, p + 10);
        // Sizes are taken from the central directory, because a local header may hold zeros when
        // the archive was written as a stream.
        const auto taille_zip = lire32(zip, p + 20), taille = lire32(zip, p + 24);
        const auto long_nom = lire16(zip, p + 28);
        const std::size_t local = lire32(zip, p + 42);
        const std::string nom = zip.substr(p + 46, long_nom);
        // The right-hand side is computed with the old p, so both lengths (extra field and
        // comment) belong to the current entry. The fields above must be read before this step.
        p += 46 + long_nom + lire16(zip, p + 30) + lire16(zip, p + 32);
        // The local header has its own name and extra lengths, and its extra field may differ from
        // the central one, so they are read again after its 30 fixed bytes.
        const std::size_t debut = local + 30 + lire16(zip, local + 26) + lire16(zip, local + 28);
        std::string octets(taille, '\0');
        if (methode == 0) {
            octets = zip.substr(debut, taille);
        } else {
            z_stream z{};
            // Negative window bits mean raw deflate: a zip entry has no zlib header or checksum
            // trailer.
            inflateInit2(&z, -MAX_WBITS);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + debut));
            z.avail_in = taille_zip;
            z.next_out = reinterpret_cast<Bytef*>(octets.data());
            z.avail_out = taille;
            // The output has exactly the declared size, so Z_STREAM_END also proves that the data
            // does not exceed it.
            EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << nom;
            inflateEnd(&z);
        }
        entrees[nom] = std::move(octets);
    }
    return entrees;
}

bool contient(const std::string& texte, const std::string& motif) {
    return texte.find(motif) != std::string::npos;
}

// Whether the cell `ref` of a sheet holds `texte` as text (never as a number
// or a formula).
bool cellule_texte(const std::string& feuille, const std::string& ref, const std::string& texte) {
    // The closing quote is part of the search, so that A1 does not match A10.
    const auto debut = feuille.find("<c r=\"" + ref + "\"");
    if (debut == std::string::npos) return false;
    // Cut at the end of the cell, so that a match cannot come from a later one.
    const std::string c = feuille.substr(debut, feuille.find("</c>", debut) - debut);
    // The comparison is made on raw XML: a text with & or < must be passed already escaped.
    return contient(c, " t=\"inlineStr\"><is><t>" + texte + "</t></is>");
}

// The file name and the default months depend on the date, so the clock starts at 10 March 2025,
// 10:00 local time.
class Tableur : public test::AppConnectee {
  protected:
    Tableur()
        : AppConnectee(
              {.heure = Instant{local_days{2025y / March / 10} + 10h}, .store_a_l_heure = true}) {}

    std::map<std::string, std::string> classeur(const std::string& chemin) {
        auto r = nav->get(chemin);
        EXPECT_EQ(r->status, 200) << chemin << " " << r->body;
        return dezipper(r->body);
    }
};

TEST_F(Tableur, UneFeuilleParMoisNumerosEnTexteDatesEtAuteursNommes) {
    const std::string tel = "33611111111";
    // One second before February, to check the lower edge of the period.
    regler("2025-01-31 23:59:59");
    store().ajouter(tel, Auteur::client, "Janvier, hors période");
    regler("2025-02-14 09:30:00");
    store().maj_conversation(tel, {{"prenom", "Zoé"}});
    // As a number this text would lose its leading zero.
    store().ajouter(tel, Auteur::client, "0612345678");
    // Left out of the export, so the agent's message that follows lands on row 3.
    store().ajouter(tel, Auteur::systeme, "Note interne");
    // Opens like a formula and holds characters that XML must escape.
    store().ajouter(tel, Auteur::agent, "=1+2 & <b>");
    // The first second of March belongs to the second sheet.
    regler("2025-03-01 00:00:00");
    store().ajouter(tel, Auteur::technicien, "Vu", admin);
    store().ajouter(tel, Auteur::automatique, "Nous revenons vers vous.");
    regler("2025-03-10 10:00:00");

    // Asked out of order and with a repeat; the sheets are expected in calendar order, one for
    // each month.
    auto r = nav->get("/export.xlsx?mois=2025-03&mois=2025-02&mois=2025-03");
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"),
              "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_EQ(r->get_header_value("Content-Disposition"),
              "attachment; filename=velk-whatsapp-20250310.xlsx");
    auto xlsx = dezipper(r->body);

    const std::string& classeur_xml = xlsx["xl/workbook.xml"];
    const auto fevrier = classeur_xml.find("<sheet name=\"février 2025\" sheetId=\"1\"");
    ASSERT_NE(fevrier, std::string::npos) << classeur_xml;
    EXPECT_LT(fevrier, classeur_xml.find("<sheet name=\"mars 2025\" sheetId=\"2\""));
    EXPECT_FALSE(contient(classeur_xml, "sheetId=\"3\"")) << "a month asked twice is one sheet";
    // Dates in the format of the shop's team; the other cells in the text format (49).
    EXPECT_TRUE(contient(xlsx["xl/styles.xml"], "formatCode=\"dd/mm/yyyy hh:mm:ss\""));
    EXPECT_TRUE(contient(xlsx["xl/styles.xml"], "<xf numFmtId=\"49\""));

    const std::string& f1 = xlsx["xl/worksheets/sheet1.xml"];
    EXPECT_TRUE(cellule_texte(f1, "B1", "Téléphone"));
    // 14 February 2025 09:30 is day 45702 and 0.3958 of a day.
    EXPECT_TRUE(contient(f1, "<c r=\"A2\" s=\"2\"><v>45702.39583333")) << f1;
    EXPECT_TRUE(cellule_texte(f1, "B2", tel));
    EXPECT_TRUE(cellule_texte(f1, "C2", "Zoé"));
    EXPECT_TRUE(cellule_texte(f1, "D2", "Client"));
    EXPECT_TRUE(cellule_texte(f1, "F2", "0612345678"));
    EXPECT_TRUE(cellule_texte(f1, "D3", "Agent"));
    EXPECT_TRUE(cellule_texte(f1, "F3", "=1+2 &amp; &lt;b&gt;"));
    EXPECT_FALSE(contient(f1, "<f>")) << "no formula";
    EXPECT_FALSE(contient(f1, "Note interne"));
    EXPECT_FALSE(contient(f1, "hors période"));
    // Row 4 missing means that the sheet holds its header and two messages, nothing more.
    EXPECT_FALSE(contient(f1, "r=\"A4\""));

    const std::string& f2 = xlsx["xl/worksheets/sheet2.xml"];
    // Midnight leaves no fraction: 14 February is day 45702, and 15 days later is 45717.
    EXPECT_TRUE(contient(f2, "<c r=\"A2\" s=\"2\"><v>45717</v>")) << f2;
    EXPECT_TRUE(cellule_texte(f2, "D2", "Équipe"));
    EXPECT_TRUE(cellule_texte(f2, "E2", "Admin"));
    EXPECT_TRUE(cellule_texte(f2, "D3", "Message d'attente"));

    // Deleted once the answer is sent, which ends a moment after the body arrives.
    const auto brouillons = app->app().contexte().dossier_donnees / "exports";
    // Waits at most 200 times 10 ms, two seconds.
    for (int i = 0; i < 200 && !std::filesystem::is_empty(brouillons); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(std::filesystem::is_empty(brouillons)) << "the scratch file goes once sent";
}

TEST_F(Tableur, SansMoisLesTroisDerniersEtMoisInvalidesRefuses) {
    // Left by a stop in the middle of an export, two hours ago: the next one removes it.
    const auto brouillons = app->app().contexte().dossier_donnees / "exports";
    std::filesystem::create_directories(brouillons);
    std::ofstream(brouillons / "export-ancien.xlsx") << "messages";
    std::filesystem::last_write_time(brouillons / "export-ancien.xlsx",
                                     std::filesystem::file_time_type::clock::now() - 2h);

    // Copied, not bound by reference, since the map returned by classeur() dies at the end of this
    // statement.
    const std::string classeur_xml = classeur("/export.xlsx")["xl/workbook.xml"];
    EXPECT_FALSE(std::filesystem::exists(brouillons / "export-ancien.xlsx"));
    for (const char* nom : {"janvier 2025", "février 2025", "mars 2025"})
        EXPECT_TRUE(contient(classeur_xml, std::string("<sheet name=\"") + nom + "\"")) << nom;
    EXPECT_FALSE(contient(classeur_xml, "sheetId=\"4\""));

    // A month out of range, a single digit, letters and an empty value: an empty mois is refused,
    // whereas a missing one means the default months.
    for (const char* requete : {"?mois=2025-13", "?mois=2025-1", "?mois=abcd-ef", "?mois="}) {
        auto r = nav->get(std::string("/export.xlsx") + requete);
        EXPECT_EQ(r->status, 400) << requete;
        EXPECT_TRUE(contient(r->body, "Mois invalide")) << requete;
    }
}

TEST_F(Tableur, RefuseAUnEmploye) {
    store().creer_utilisateur("emma", "Emma", crypto::hacher_mot_de_passe("motdepasse2"),
                              "employe");
    // A separate browser, so that the session under test is the employee's.
    test::Navigateur employe(*app);
    employe.connecter("emma", "motdepasse2");
    EXPECT_EQ(employe.get("/export.xlsx")->status, 403);
}

}  // namespace
