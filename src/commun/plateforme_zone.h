// The program's icon in the notification area of Windows' taskbar: its menu
// and its notifications. Elsewhere nothing is shown (a service manager starts
// and stops the program there, and the console is a browser tab).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velk::plateforme {

class ZoneNotification {
  public:
    struct Entree {
        std::string libelle;
        std::function<void()> action;
    };

    // The icon, `infobulle` shown on hover, `entrees` as its menu (a double
    // click runs the first). Its window lives on a thread of its own, where
    // the actions run, until the object is destroyed. `fin_de_session` runs
    // when Windows closes the session; the system ends the process once it
    // returns, or at latest once this object is being destroyed.
    ZoneNotification(std::string infobulle, std::vector<Entree> entrees,
                     std::function<void()> fin_de_session);
    ~ZoneNotification();
    ZoneNotification(const ZoneNotification&) = delete;
    ZoneNotification& operator=(const ZoneNotification&) = delete;

    // True when the icon is shown: false on systems without one, or when
    // the taskbar refused it.
    bool affichee() const;
    // A notification beside the icon; nothing when it is not shown.
    void notifier(const std::string& titre, const std::string& texte);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace velk::plateforme
