// The real program as a child process on a data folder, and the signed
// notifications Meta would post to it: for the tests and the power-cut
// checker that start, kill and start it again.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velk::coupures {

// A free port of 127.0.0.1 (free when asked).
int port_libre();

// The program serving `dossier` on `port`, started on construction with
// `environnement` added to its own ("NAME=value"); killed when destroyed.
class Programme {
  public:
    Programme(const std::string& binaire, const std::filesystem::path& dossier, int port,
              std::vector<std::string> environnement = {});
    ~Programme();
    Programme(const Programme&) = delete;
    Programme& operator=(const Programme&) = delete;

    // Whether it answers within a minute.
    bool pret() const;
    // Sends the signal and returns the exit status as waitpid gives it.
    int arreter(int signal);
    // Its exit status once it ended by itself.
    int attendre();
    int port() const { return _port; }

  private:
    int _port;
    pid_t _pid;
};

// The program run once with `args` on `dossier`; its exit code, -1 when it did not exit.
int executer(const std::string& binaire, const std::filesystem::path& dossier,
             const std::vector<std::string>& args);

}  // namespace velk::coupures
