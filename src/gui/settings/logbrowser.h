#pragma once

#include <QDialog>

namespace VRN {

// "Log Output": switches logging to the temporary log folder on or off
// (kept across restarts) and opens that folder. The GUI controller creates
// it once and hides it rather than destroying it.
class LogBrowser : public QDialog
{
    Q_OBJECT
public:
    explicit LogBrowser(QWidget *parent = nullptr);
    ~LogBrowser() override;

    // Makes the user's temporary log folder (private to the user) and
    // opens it in the file manager; false when the folder is not the user's own.
    static bool openLogFolder();

public slots:
    void togglePermanentLogging(bool enabled);

protected:
    void closeEvent(QCloseEvent *event) override;
};

}
