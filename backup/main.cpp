#include <exception>
#include <filesystem>

#include <executable_dir.h>

#include "backup_run.h"
#include "console.h"

int main() {
    hulmaris::StandardConsole console;
    std::filesystem::path home;
    try {
        home = quorvell::ExecutableDirectory();
    } catch (const std::exception& error) {
        console.WriteLine(hulmaris::ClassNameOf(error) + ": " + error.what());
        return 1;
    }
    return hulmaris::RunBackup(home, hulmaris::LocalDate(), console);
}
