// qzctl_completion TEMPLATE OUTPUT: writes qzctl's bash completion script. TEMPLATE is the script
// with the line "# @QZCTL_DESCRIBE@" where the table of commands and options goes; the table is
// read from the command line definition that qzctl itself parses. Run at build time.
#include "app.h"
#include "completion/completion_table.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

int write_completion(const char* template_path, const char* output_path) {
    std::ifstream in(template_path);
    if (!in) {
        std::cerr << "qzctl_completion: cannot read " << template_path << '\n';
        return 1;
    }
    CLI::App root("Command-line tool for network devices", "qzctl");
    qzctl::app::GlobalOptions global;
    std::vector<qzctl::commands::Command> commands;
    qzctl::app::define_command_line(root, global, commands);

    std::ofstream out(output_path);
    bool placed = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "# @QZCTL_DESCRIBE@") {
            qzctl::completion::write_describe_function(root, out);
            placed = true;
        } else {
            out << line << '\n';
        }
    }
    out.flush();
    if (!placed) {
        std::cerr << "qzctl_completion: no line \"# @QZCTL_DESCRIBE@\" in " << template_path
                  << '\n';
        return 1;
    }
    if (!out) {
        std::cerr << "qzctl_completion: cannot write " << output_path << '\n';
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: qzctl_completion TEMPLATE OUTPUT\n";
        return 2;
    }
    try {
        return write_completion(argv[1], argv[2]);
    } catch (const std::exception& error) {
        std::cerr << "qzctl_completion: " << error.what() << '\n';
        return 1;
    }
}
