// Reads through Wine what the program put in the notification area: whether
// its window (class "VELK WhatsApp zone") exists, and whether the taskbar
// holds its icon (changing an icon that is not registered fails). Prints
// one JSON line: {"fenetre":true,"icone":true}.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>

int main() {
    HWND fenetre = FindWindowW(L"VELK WhatsApp zone", nullptr);
    bool icone = false;
    if (fenetre) {
        NOTIFYICONDATAW d{};
        d.cbSize = sizeof d;
        d.hWnd = fenetre;
        d.uID = 1;
        icone = Shell_NotifyIconW(NIM_MODIFY, &d) != 0;
    }
    std::printf("{\"fenetre\":%s,\"icone\":%s}\n", fenetre ? "true" : "false",
                icone ? "true" : "false");
    return 0;
}
