/*
 * Checks how a webhook payload becomes customer messages, delivery statuses and a list of skipped
 * number ids, and how its signature is verified. `message` builds one message object and
 * `notification` wraps a list of them in the nested envelope; the tests then edit that tree by
 * index to add, replace or erase parts. Most tests walk a table of cases and dump the input on
 * failure, so a broken row can be found. The tests share no mutable state and can run in any
 * order.
 */
#include "meta/notifications.h"

#include <gtest/gtest.h>

#include "commun/crypto.h"

namespace velk::meta {
namespace {

// A notification with one change for phone number id "111".
Json notification(Json messages, Json contacts = Json::array(), Json phone_id = "111") {
    // The extra pair of braces around the entry and around the change makes each a one-element
    // list, which is why the tests reach the payload through ["entry"][0]["changes"][0]["value"].
    // `phone_id` is a Json rather than a string so that a test can also send the id as a number.
    return {{"object", "whatsapp_business_account"},
            {"entry",
             {{{"id", "999"},
               {"changes",
                {{{"field", "messages"},
                  {"value",
                   {{"messaging_product", "whatsapp"},
                    {"metadata",
                     {{"display_phone_number", "2250700000001"}, {"phone_number_id", phone_id}}},
                    {"contacts", contacts},
                    {"messages", messages}}}}}}}}}};
}

// `update` replaces keys that already exist, so `corps` can override the sender, id or timestamp.
// No type is set by default: an empty `corps` gives a message without one, a case the text table
// relies on.
Json message(Json corps) {
    Json m = {{"from", "2250701020304"}, {"id", "wamid.X"}, {"timestamp", "1700000000"}};
    m.update(corps);
    return m;
}

TEST(Notifications, MessageTexteDonneUnEnregistrementComplet) {
    // The plus sign is in both the sender and the contact's wa_id. The record must hold the digits
    // alone and still find the name, while the text keeps its outer spaces.
    Json m = {{"from", "+2250701020304"},
              {"id", "wamid.ABC"},
              {"type", "text"},
              {"text", {{"body", "  Bonjour, mon écran ?  "}}}};
    Json contacts = {{{"wa_id", "+2250701020304"}, {"profile", {{"name", "Awa"}}}}};
    auto sortie = extraire_messages(notification({m}, contacts), "111");
    ASSERT_EQ(sortie.size(), 1u);
    EXPECT_EQ(sortie[0],
              (MessageWhatsApp{"wamid.ABC", "2250701020304", "  Bonjour, mon écran ?  ", "Awa"}));
}

TEST(Notifications, TexteDeChaqueTypeDeMessage) {
    struct Cas {
        Json corps;
        const char* texte;  // nullptr: no record
    };
    // Text that is blank (a no-break space counts as blank), missing or not an object gives no
    // record. A media caption follows the bracketed sentence after one space, and an empty caption
    // adds nothing. For interactive replies the title decides, not the inner type: the row with an
    // empty button_reply and no inner type still yields "Liste". A missing, numeric or unknown
    // message type falls back to the generic sentence.
    const Cas cas[] = {
        {{{"type", "text"}, {"text", {{"body", "Salut"}}}}, "Salut"},
        {{{"type", "text"}, {"text", {{"body", " \u00a0\n"}}}}, nullptr},
        {{{"type", "text"}, {"text", {{"body", ""}}}}, nullptr},
        {{{"type", "text"}}, nullptr},
        {{{"type", "text"}, {"text", "Salut"}}, nullptr},
        {{{"type", "button"}, {"button", {{"text", "Oui, je valide"}, {"payload", "OK"}}}},
         "Oui, je valide"},
        {{{"type", "interactive"},
          {"interactive",
           {{"type", "button_reply"}, {"button_reply", {{"id", "b1"}, {"title", "Confirmer"}}}}}},
         "Confirmer"},
        {{{"type", "interactive"},
          {"interactive",
           {{"type", "list_reply"}, {"list_reply", {{"id", "l1"}, {"title", "Boutique Cocody"}}}}}},
         "Boutique Cocody"},
        {{{"type", "interactive"},
          {"interactive",
           {{"button_reply", Json::object()}, {"list_reply", {{"title", "Liste"}}}}}},
         "Liste"},
        {{{"type", "interactive"}, {"interactive", {{"type", "nfm_reply"}}}}, nullptr},
        {{{"type", "image"}, {"image", {{"id", "m1"}, {"caption", "Écran fissuré"}}}},
         "[Le client a envoyé une photo] Écran fissuré"},
        {{{"type", "image"}, {"image", {{"id", "m1"}}}}, "[Le client a envoyé une photo]"},
        {{{"type", "image"}, {"image", {{"caption", ""}}}}, "[Le client a envoyé une photo]"},
        {{{"type", "video"}, {"video", {{"caption", "Le bruit"}}}},
         "[Le client a envoyé une vidéo] Le bruit"},
        {{{"type", "audio"}, {"audio", {{"id", "a"}}}}, "[Le client a envoyé un message vocal]"},
        {{{"type", "voice"}}, "[Le client a envoyé un message vocal]"},
        {{{"type", "document"}, {"document", {{"caption", "Facture"}, {"filename", "f.pdf"}}}},
         "[Le client a envoyé un document] Facture"},
        {{{"type", "sticker"}, {"sticker", {{"id", "s"}}}}, "[Le client a envoyé un autocollant]"},
        {{{"type", "location"}, {"location", {{"latitude", 5.3}}}},
         "[Le client a envoyé une position]"},
        {{{"type", "contacts"}, {"contacts", {{{"name", {{"formatted_name", "Koffi"}}}}}}},
         "[Contact : Koffi]"},
        {{{"type", "contacts"}, {"contacts", {Json::object()}}}, "[Le client a envoyé un contact]"},
        {{{"type", "reaction"}, {"reaction", {{"emoji", "👍"}}}}, "👍"},
        {{{"type", "unsupported"}}, "[Le client a envoyé un message non textuel]"},
        {Json::object(), "[Le client a envoyé un message non textuel]"},
        {{{"type", 7}}, "[Le client a envoyé un message non textuel]"},
    };
    for (const auto& c : cas) {
        // No number id is passed here, so the change is read whatever number it belongs to.
        auto sortie = extraire_messages(notification({message(c.corps)}));
        if (!c.texte) {
            EXPECT_TRUE(sortie.empty()) << c.corps.dump();
            continue;
        }
        // The assertion leaves the test at once on a wrong count; otherwise the next line would
        // read the first element of an empty vector.
        ASSERT_EQ(sortie.size(), 1u) << c.corps.dump();
        EXPECT_EQ(sortie[0].texte, c.texte);
    }
}

TEST(Notifications, FichierAvecSonIdentifiantEtSonType) {
    struct Cas {
        Json corps;
        // An empty optional means that the message still gives a record, but one without a file.
        std::optional<MediaWhatsApp> media;
    };
    // A numeric id becomes text (42 gives "42"), and the MIME type is lowercased and cut at its
    // parameters: "Audio/OGG; codecs=opus" gives "audio/ogg". An image without an id has nothing
    // to fetch, and an id inside a location does not make it a file.
    const std::vector<Cas> cas = {
        {{{"type", "image"}, {"image", {{"id", "m1"}, {"mime_type", "image/jpeg"}}}},
         MediaWhatsApp{"m1", "image", "image/jpeg", ""}},
        {{{"type", "audio"},
          {"audio", {{"id", 42}, {"mime_type", "Audio/OGG; codecs=opus"}, {"voice", true}}}},
         MediaWhatsApp{"42", "audio", "audio/ogg", ""}},
        {{{"type", "document"},
          {"document", {{"id", "d"}, {"mime_type", "application/pdf"}, {"filename", "f.pdf"}}}},
         MediaWhatsApp{"d", "document", "application/pdf", "f.pdf"}},
        {{{"type", "image"}, {"image", {{"caption", "sans id"}}}}, std::nullopt},
        {{{"type", "location"}, {"location", {{"id", "x"}}}}, std::nullopt},
        {{{"type", "text"}, {"text", {{"body", "Bonjour"}}}}, std::nullopt},
    };
    for (const auto& c : cas) {
        auto sortie = extraire_messages(notification({message(c.corps)}));
        ASSERT_EQ(sortie.size(), 1u) << c.corps.dump();
        EXPECT_EQ(sortie[0].media, c.media) << c.corps.dump();
    }
}

TEST(Notifications, NumeroEtNomDeLExpediteur) {
    // The first two contacts share a wa_id to force a duplicate, and the third has no profile, so
    // its sender ends up with an empty name just like a sender absent from the list.
    Json contacts = {{{"wa_id", "2250701020304"}, {"profile", {{"name", "Ancien"}}}},
                     {{"wa_id", "2250701020304"}, {"profile", {{"name", "Awa K."}}}},
                     {{"wa_id", "2250799999999"}}};
    Json texte = {{"type", "text"}, {"text", {{"body", "ok"}}}};
    // The later contact of a wa_id wins; a sender without digits is dropped.
    Json messages = Json::array();
    // Six senders go in and four records come out: "+" and null leave no digits, while the numeric
    // sender is turned into text and kept.
    for (Json from : {Json("2250701020304"), Json("2250799999999"), Json("2250788888888"),
                      Json(2250755555555LL), Json("+"), Json(nullptr)}) {
        Json m = message(texte);
        m["from"] = from;
        messages.push_back(m);
    }
    auto sortie = extraire_messages(notification(messages, contacts));
    ASSERT_EQ(sortie.size(), 4u);
    EXPECT_EQ(sortie[0].prenom, "Awa K.");
    EXPECT_EQ(sortie[1].prenom, "");
    EXPECT_EQ(sortie[2].prenom, "");
    EXPECT_EQ(sortie[3].tel, "2250755555555");
}

TEST(Notifications, SeulementLesChangementsDuNumeroRelie) {
    Json m = message({{"type", "text"}, {"text", {{"body", "hello"}}}});
    Json charge = notification({m});
    Json autre = notification({m}, Json::array(), "222")["entry"][0];
    // The same number as the first entry, but sent as a JSON number: it must match the text "111".
    // The charge then holds "111", "222" and 111, hence two messages for "111", one for "222" and
    // three without a filter.
    Json numerique = notification({m}, Json::array(), 111)["entry"][0];
    charge["entry"].push_back(autre);
    charge["entry"].push_back(numerique);
    EXPECT_EQ(extraire_messages(charge, "111").size(), 2u);
    EXPECT_EQ(extraire_messages(charge, "222").size(), 1u);
    EXPECT_EQ(extraire_messages(charge, "333").size(), 0u);
    EXPECT_EQ(extraire_messages(charge).size(), 3u);
    // What was skipped is named, so the team learns of a wrong number id.
    EXPECT_EQ(autres_numeros(charge, "111"), std::vector<std::string>{"222"});
    // One item is returned per skipped change, in payload order and without merging duplicates;
    // the numeric id comes back as text.
    EXPECT_EQ(autres_numeros(charge, "222"), (std::vector<std::string>{"111", "111"}));
    EXPECT_TRUE(autres_numeros(charge, "").empty());
    // A change without metadata matches no selected number, yet it is still reported, as an empty
    // id in its original place.
    charge["entry"][0]["changes"][0]["value"].erase("metadata");
    EXPECT_EQ(autres_numeros(charge, "222"), (std::vector<std::string>{"", "111"}));
}

TEST(Notifications, AccusesEtChargesMalFormeesNeDonnentRien) {
    // A null message list is passed just to build the envelope, then its key is erased so that the
    // value carries statuses alone.
    Json recus = notification(Json());
    recus["entry"][0]["changes"][0]["value"].erase("messages");
    recus["entry"][0]["changes"][0]["value"]["statuses"] = {
        {{"id", "wamid.S"}, {"status", "delivered"}, {"recipient_id", "2250701020304"}}};
    // Each level is broken in turn: the root, the entry list, an entry, a change, its value, and
    // the messages themselves. An exception would fail the test too, so the reader has to check
    // types before it descends.
    const Json charges[] = {recus,
                            nullptr,
                            Json::array({1, 2}),
                            {{"entry", "x"}},
                            {{"entry", {nullptr, 3, {{"changes", {nullptr, {{"value", 5}}}}}}}},
                            notification({nullptr, "texte", 4})};
    for (const auto& c : charges) EXPECT_TRUE(extraire_messages(c, "111").empty()) << c.dump();
}

TEST(Notifications, Signature) {
    const std::string corps = R"({"entry":[{"id":"1"}]})";
    const std::string bon = "sha256=" + crypto::hmac_sha256_hex("secret-app", corps);
    std::string majuscules = bon;
    // Index 7 is the first character after "sha256=", so the prefix stays as it is and just the
    // hex digits change case. The table expects this header to be refused: the comparison is
    // case-sensitive.
    for (std::size_t i = 7; i < majuscules.size(); ++i)
        majuscules[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(majuscules[i])));
    struct Cas {
        std::optional<std::string> entete;
        std::string secret;
        std::string corps;
        bool valide;
    };
    // The signature covers the exact bytes of the body, so one added space is enough to break it.
    // The prefix is required as well: the right digest alone, or behind "sha1=", is refused.
    const Cas cas[] = {
        {bon, "secret-app", corps, true},
        {majuscules, "secret-app", corps, false},
        {bon, "autre-secret", corps, false},
        {bon, "secret-app", corps + " ", false},
        {bon, "", corps, false},
        {"sha256=" + crypto::hmac_sha256_hex("", corps), "", corps, false},
        {std::nullopt, "secret-app", corps, false},
        {"", "secret-app", corps, false},
        {"sha256=", "secret-app", corps, false},
        {bon.substr(7), "secret-app", corps, false},
        {"sha1=" + bon.substr(7), "secret-app", corps, false},
    };
    for (const auto& c : cas) {
        // The view points into the string held by the table, which outlives the call. An absent
        // header stays an empty optional, distinct from a header that is present but blank.
        std::optional<std::string_view> entete;
        if (c.entete) entete = *c.entete;
        EXPECT_EQ(signature_valide(c.corps, entete, c.secret), c.valide)
            << (c.entete ? *c.entete : "(absent)") << " / " << c.secret;
    }
}

TEST(Notifications, ComptesDeMeta) {
    EXPECT_TRUE(est_compte_meta("16465894168"));
    EXPECT_FALSE(est_compte_meta("2250701020304"));
    EXPECT_FALSE(est_compte_meta(""));
}

}  // namespace
}  // namespace velk::meta

namespace velk::meta {
namespace {

TEST(Notifications, StatutsDeNosMessagesAvecLaRaisonDUnEchec) {
    // Five statuses go in and three come out: "deleted" is not a reported state, and the last one
    // has no message id to attach to. The second error code is text where the first is a number,
    // and both forms must be read.
    Json statuts = {
        {{"id", "wamid.A"}, {"status", "delivered"}, {"recipient_id", "225"}},
        {{"id", "wamid.B"},
         {"status", "failed"},
         {"errors", {{{"code", 131047}, {"title", "Re-engagement message"}}}}},
        {{"id", "wamid.C"},
         {"status", "failed"},
         {"errors", {{{"code", "131999"}, {"title", "Odd"}}}}},
        {{"id", "wamid.D"}, {"status", "deleted"}},
        {{"status", "read"}},
    };
    Json n = notification(Json::array());
    // Messages and statuses travel in the same value object; with the messages erased, the message
    // reader must find nothing there.
    n["entry"][0]["changes"][0]["value"].erase("messages");
    n["entry"][0]["changes"][0]["value"]["statuses"] = statuts;
    EXPECT_TRUE(extraire_messages(n, "111").empty());
    EXPECT_TRUE(extraire_statuts(n, "222").empty()) << "another number's";
    auto sortie = extraire_statuts(n, "111");
    ASSERT_EQ(sortie.size(), 3u);
    EXPECT_EQ(sortie[0], (StatutWhatsApp{"wamid.A", "delivered", "", "225"}));
    // Code 131047 has its own French sentence, which replaces the title received. An unlisted code
    // such as 131999 keeps its title, with the code added in brackets.
    EXPECT_EQ(sortie[1].raison,
              "plus de 24 h depuis le dernier message du client : WhatsApp exige un modèle de "
              "message approuvé (code 131047)");
    EXPECT_EQ(sortie[2].raison, "Odd (code 131999)");
}

}  // namespace
}  // namespace velk::meta
