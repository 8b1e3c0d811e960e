#pragma once

#include <QDialog>

namespace VRN {

class IgnoreListTableWidget;

// Edits the exclude-pattern file of one folder (its ".sync-exclude.lst"):
// OK writes the file, Cancel discards. Holds only the file's path, so it
// outlives a folder that goes away meanwhile.
class IgnoreFileDialog : public QDialog
{
    Q_OBJECT
public:
    explicit IgnoreFileDialog(const QString &ignoreFile, QWidget *parent = nullptr);

    // Opens the dialog for the folder at `absFolderPath` (with a trailing
    // "/"), without parent; it frees itself when closed.
    static IgnoreFileDialog *openForFolder(const QString &absFolderPath);

    QString ignoreFile() const { return _ignoreFile; }
    IgnoreListTableWidget *table() const { return _table; }

private:
    QString _ignoreFile;
    IgnoreListTableWidget *_table;
};

}
