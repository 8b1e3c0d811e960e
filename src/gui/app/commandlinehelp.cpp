/*
 * Builds the option part of the command-line help as one plain string. Three static tables hold
 * the general, logging and account setup options, and commandLineOptionsText() walks them in that
 * order and turns each entry into a padded line through optionLine(). One option and one note are
 * added outside the tables, so editing a table alone does not cover the whole text.
 */
#include "commandlinehelp.h"

#include <QStringList>

namespace VRN {

namespace {
    struct OptionLine
    {
        const char *option;
        const char *description;
    };

    // leftJustified() pads but does not cut: "--help, -h" has 10 characters and gets 23 spaces, so
    // with the two leading ones its description starts after 35 characters. An option of 33
    // characters or more would run straight into its description. Both strings are read as
    // Latin-1, so a character outside it would not come through intact.
    QString optionLine(const OptionLine &line, int width = 33)
    {
        return QStringLiteral("  ") + QString::fromLatin1(line.option).leftJustified(width)
            + QString::fromLatin1(line.description) + QLatin1Char('\n');
    }
}

QString commandLineOptionsText()
{
    static const OptionLine general[] = {
        { "--help, -h", "Show the available command-line options and exit." },
        { "--version, -v", "Show version information and exit." },
        { "--quit, -q", "Quit the running desktop client." },
        { "--confdir <directory>", "Use a different configuration directory." },
        { "--background", "Start without opening the main dialog." },
        { "--set-language <language>", "Save the interface language and exit." },
        { "--overrideserverurl <url>", "Save the server URL for the next account setup." },
        { "--overridelocaldir <path>", "Save the local directory for the next account setup." },
        { "--forcelegacyconfigimport", "Force import of an available legacy client configuration." },
    };
    static const OptionLine logging[] = {
        { "--logwindow, -l", "Open the log output window." },
        { "--logfile <filename>", "Write logs to this file. Use '-' for standard output." },
        { "--logdir <directory>", "Write rotating log files to this directory." },
        { "--logexpire <hours>", "Set retention for rotating logs." },
        { "--logflush", "Flush the log after each write." },
        { "--logdebug", "Enable debug messages in Brightmere logging categories." },
        { "--debug", "Also enable debug logging. Prefer --logdebug for diagnostics." },
    };
    static const OptionLine account[] = {
        { "--userid <user-id>", "User ID for the new account." },
        { "--apppassword <file|->", "Read the new account's app password from a file, or '-' for standard input." },
        { "--localdirpath <path>", "Optional local sync folder path." },
        { "--isvfsenabled <0|1>", "Create a non-VFS (0) or VFS (1) sync folder." },
        { "--remotedirpath <path>", "Optional remote subfolder path." },
        { "--serverurl <url>", "Server URL for the new account." },
    };

    QString text = QStringLiteral("General options:\n");
    for (const auto &line : general) {
        text += optionLine(line);
    }
    text += optionLine({ "--reverse", "Reverse the interface layout direction for this run." }, 34);
    text += QStringLiteral("\nLogging options:\n");
    for (const auto &line : logging) {
        text += optionLine(line);
        // The note belongs under one entry and is found by its exact text, placeholder included.
        // Rewording that entry in the table without changing this string drops the note silently.
        if (qstrcmp(line.option, "--logfile <filename>") == 0) {
            text += QString(37, QLatin1Char(' ')) + QStringLiteral("Takes precedence over --logdir.\n");
        }
    }
    text += QStringLiteral("\nAccount setup options:\n");
    for (const auto &line : account) {
        text += optionLine(line);
    }
    return text;
}

}
