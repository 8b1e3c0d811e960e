#pragma once

#include <QWidget>

namespace VRN {

namespace Ui {
    class IgnoreListTableWidget;
}

// The patterns of one exclude-pattern file in a table of pattern and "Allow
// Deletion", with Add, Remove and Remove all. Reads and writes the file in
// the exclude engine's syntax; read-only rows are shown but never written.
class IgnoreListTableWidget : public QWidget
{
    Q_OBJECT
public:
    explicit IgnoreListTableWidget(QWidget *parent = nullptr);
    ~IgnoreListTableWidget() override;

    // Adds a row per pattern of the file; an unreadable file adds nothing.
    void readPatternFile(const QString &filePath, bool readOnly);
    int addPatternRow(const QString &pattern, bool deletable, bool readOnly, const QString &versionDirective = QString());
    void setReadOnlyToolTip(const QString &toolTip) { _readOnlyToolTip = toolTip; }

    // The line the file holds for a pattern: deletable ones start with "]",
    // and a leading "#" or "]" of another is escaped.
    static QString patternLine(const QString &pattern, bool deletable);
    // A width at which a small dialog's title bar shows its whole title.
    static int minimumWidthForTitle(const QWidget &window);

public slots:
    void slotRemoveAllItems();
    // Writes the editable rows to `file` as a whole, then makes every sync
    // folder re-read the server tree under the new rules.
    void slotWriteIgnoreFile(const QString &file);

private slots:
    void slotItemSelectionChanged();
    void slotRemoveCurrentItem();
    void slotAddPattern();

private:
    Ui::IgnoreListTableWidget *_ui;
    QString _readOnlyToolTip;
};

}
