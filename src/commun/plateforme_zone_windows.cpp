// Windows: a hidden window of class "VELK WhatsApp zone", on a thread of
// its own, owns the icon (Shell_NotifyIconW) and receives its clicks. Hidden
// but not message-only, so that it hears "TaskbarCreated" when the Explorer
// restarts and puts the icon back.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <future>
#include <thread>

#include "commun/plateforme_windows.h"
#include "commun/plateforme_zone.h"

namespace velk::plateforme {

namespace {

constexpr wchar_t CLASSE[] = L"VELK WhatsApp zone";
constexpr UINT ICONE = 1;
// Private numbers start at WM_APP, below the range RegisterWindowMessageW hands out, so neither
// can equal barre_recreee.
constexpr UINT MESSAGE_ICONE = WM_APP + 1;     // the icon's mouse events
constexpr UINT MESSAGE_NOTIFIER = WM_APP + 2;  // lParam: a Notification to show

struct Notification {
    std::wstring titre, texte;
};

// Copies into one of NOTIFYICONDATAW's fixed arrays, cut to fit.
template <std::size_t N>
void copier(wchar_t (&vers)[N], const std::wstring& texte) {
    // One place is kept for the terminator, which copy() does not write: with N = 64, a text of
    // 100 characters keeps its first 63.
    const std::size_t n = std::min(texte.size(), N - 1);
    texte.copy(vers, n);
    vers[n] = L'\0';
}

}  // namespace

// The constructor fills the fields before it starts the thread. The window's thread then sets
// fenetre, and other threads read it only after the constructor has had its answer from that
// thread.
struct ZoneNotification::Impl {
    std::wstring infobulle;
    std::vector<Entree> entrees;
    std::function<void()> fin_de_session;
    // Manual-reset and set only by the destructor: it ends the wait in WM_ENDSESSION.
    HANDLE detruite = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    UINT barre_recreee = RegisterWindowMessageW(L"TaskbarCreated");
    HWND fenetre = nullptr;
    bool affichee = false;  // set before the constructor returns, then read only
    std::thread fil;

    // The pair hWnd and uID identifies the icon, so adding, changing and deleting must all start
    // from here.
    NOTIFYICONDATAW donnees(UINT drapeaux) const {
        NOTIFYICONDATAW d{};
        d.cbSize = sizeof d;
        d.hWnd = fenetre;
        d.uID = ICONE;
        d.uFlags = drapeaux;
        return d;
    }

    bool ajouter_icone() {
        NOTIFYICONDATAW d = donnees(NIF_MESSAGE | NIF_ICON | NIF_TIP);
        d.uCallbackMessage = MESSAGE_ICONE;
        d.hIcon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1),
                                                IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
        if (!d.hIcon) d.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
        copier(d.szTip, infobulle);
        return Shell_NotifyIconW(NIM_ADD, &d) != 0;
    }

    void montrer(const Notification& n) {
        NOTIFYICONDATAW d = donnees(NIF_INFO);
        copier(d.szInfoTitle, n.titre);
        copier(d.szInfo, n.texte);
        d.dwInfoFlags = NIIF_INFO;
        Shell_NotifyIconW(NIM_MODIFY, &d);
    }

    void menu() {
        HMENU m = CreatePopupMenu();
        // Identifiers start at 1 because TrackPopupMenu returns 0 when the menu is dismissed: the
        // first entry gets 1 and is found again at entrees[0].
        for (std::size_t i = 0; i < entrees.size(); ++i)
            AppendMenuW(m, MF_STRING, i + 1, large(entrees[i].libelle).c_str());
        POINT p{};
        GetCursorPos(&p);
        // Without it the menu stays open when the user clicks elsewhere.
        SetForegroundWindow(fenetre);
        const auto choix = static_cast<std::size_t>(TrackPopupMenu(
            m, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, p.x, p.y, 0, fenetre, nullptr));
        PostMessageW(fenetre, WM_NULL, 0, 0);
        DestroyMenu(m);
        // The action runs on the window's thread, so a long one holds up clicks and notifications.
        // It must not destroy the ZoneNotification, whose destructor joins this very thread.
        if (choix >= 1 && choix <= entrees.size()) entrees[choix - 1].action();
    }

    LRESULT recevoir(UINT message, WPARAM w, LPARAM l) {
        switch (message) {
            case MESSAGE_ICONE:
                if (l == WM_RBUTTONUP || l == WM_CONTEXTMENU) menu();
                if (l == WM_LBUTTONDBLCLK && !entrees.empty()) entrees.front().action();
                return 0;
            case MESSAGE_NOTIFIER: {
                // Takes back the ownership that notifier() gave up when it posted the message.
                std::unique_ptr<Notification> n(reinterpret_cast<Notification*>(l));
                montrer(*n);
                return 0;
            }
            case WM_QUERYENDSESSION:
                return TRUE;
            case WM_ENDSESSION:
                // w is zero when the session's end was cancelled; the program then goes on
                // running.
                if (w && fin_de_session) {
                    fin_de_session();
                    // The process ends when this returns: let the program stop first.
                    WaitForSingleObject(detruite, 4500);
                }
                return 0;
            case WM_CLOSE:
                // Only the thread that created a window may destroy it, which is why the
                // destructor posts WM_CLOSE instead of calling this itself. DestroyWindow sends
                // WM_DESTROY before it returns.
                DestroyWindow(fenetre);
                return 0;
            case WM_DESTROY: {
                NOTIFYICONDATAW d = donnees(0);
                Shell_NotifyIconW(NIM_DELETE, &d);
                // Makes GetMessageW return 0, which ends boucle() and lets the destructor's join
                // return.
                PostQuitMessage(0);
                return 0;
            }
            default:
                // The number is known only at run time, so it cannot be a case label. It is 0 if
                // the registration failed, and without the second test the WM_NULL posted by
                // menu(), also 0, would add the icon again.
                if (message == barre_recreee && barre_recreee) ajouter_icone();
                return DefWindowProcW(fenetre, message, w, l);
        }
    }

    static LRESULT CALLBACK procedure(HWND h, UINT message, WPARAM w, LPARAM l) {
        // CreateWindowExW sends this before it returns, with the `this` given as its last
        // argument. Storing both links now lets recevoir() handle the rest of the creation;
        // messages that come earlier find no Impl and get the default handling.
        if (message == WM_NCCREATE) {
            auto* impl = static_cast<Impl*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
            impl->fenetre = h;
            SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl));
        }
        auto* impl = reinterpret_cast<Impl*>(GetWindowLongPtrW(h, GWLP_USERDATA));
        return impl ? impl->recevoir(message, w, l) : DefWindowProcW(h, message, w, l);
    }

    // The thread: the window, the icon, then its messages until WM_CLOSE.
    void boucle(std::promise<bool>& pret) {
        WNDCLASSEXW classe{};
        classe.cbSize = sizeof classe;
        classe.lpfnWndProc = procedure;
        classe.hInstance = GetModuleHandleW(nullptr);
        classe.lpszClassName = CLASSE;
        RegisterClassExW(&classe);
        if (!CreateWindowExW(0, CLASSE, infobulle.c_str(), WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                             nullptr, classe.hInstance, this)) {
            // The constructor is blocked on this answer, so each way out of the start must give
            // one.
            pret.set_value(false);
            return;
        }
        pret.set_value(ajouter_icone());
        MSG m;
        // Stops on WM_QUIT (0) and also on an error (-1), which a plain truth test would take for
        // a message.
        while (GetMessageW(&m, nullptr, 0, 0) > 0) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
};

ZoneNotification::ZoneNotification(std::string infobulle, std::vector<Entree> entrees,
                                   std::function<void()> fin_de_session)
    : impl_(std::make_unique<Impl>()) {
    impl_->infobulle = large(infobulle);
    impl_->entrees = std::move(entrees);
    impl_->fin_de_session = std::move(fin_de_session);
    std::promise<bool> pret;
    auto resultat = pret.get_future();
    impl_->fil = std::thread([this, &pret] { impl_->boucle(pret); });
    // Waits until the window and icon have been tried, which also keeps the local `pret` alive
    // while the thread uses it.
    impl_->affichee = resultat.get();
}

ZoneNotification::~ZoneNotification() {
    // Set first, since the window's thread may be waiting on it in WM_ENDSESSION and could not
    // reach WM_CLOSE until the wait ran out. The handle is closed only after the join, when
    // nothing can wait on it any more.
    SetEvent(impl_->detruite);
    if (impl_->fenetre) PostMessageW(impl_->fenetre, WM_CLOSE, 0, 0);
    impl_->fil.join();
    CloseHandle(impl_->detruite);
}

bool ZoneNotification::affichee() const {
    return impl_->affichee;
}

void ZoneNotification::notifier(const std::string& titre, const std::string& texte) {
    if (!impl_->affichee) return;
    auto n = std::make_unique<Notification>(Notification{large(titre), large(texte)});
    // Posting returns at once, without waiting for the display. If it fails, `n` still owns the
    // notification and frees it.
    if (PostMessageW(impl_->fenetre, MESSAGE_NOTIFIER, 0, reinterpret_cast<LPARAM>(n.get())))
        n.release();  // the window's thread owns it now
}

}  // namespace velk::plateforme
