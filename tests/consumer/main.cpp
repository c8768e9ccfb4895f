#include <QuorvellTS3A.h>

#include <iostream>

// Prints each argument as it would stand in a command line: escaped.
int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) std::cout << quorvell::Escape(argv[i]) << '\n';
    return 0;
}
