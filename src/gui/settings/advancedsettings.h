#pragma once

#include <QPointer>
#include <QWidget>

namespace VRN {

class IgnoreListEditor;

namespace Ui {
    class AdvancedSettings;
}

// The settings window's "Advanced" page: the size limit of new folders and
// what happens to existing ones that grow past it, the server poll interval,
// confirmation of external storages, the trash, the file manager's
// navigation pane, the ignored-files editor and the debug archive. Every
// control writes the settings file at once.
class AdvancedSettings : public QWidget
{
    Q_OBJECT
public:
    explicit AdvancedSettings(QWidget *parent = nullptr);
    ~AdvancedSettings() override;

    QSize sizeHint() const override;

public slots:
    void slotStyleChanged();

private slots:
    void saveMiscSettings();
    void slotShowInExplorerNavigationPane(bool checked);
    void slotIgnoreFilesEditor();
    void slotCreateDebugArchive();
    void loadMiscSettings();
    void slotRemotePollIntervalChanged(int seconds);
    void updatePollIntervalVisibility();

private:
    // Writes the archive on a pool thread and tells the user where it is.
    void createDebugArchive(const QString &filename);
    // Where the save dialog proposes the archive: a ".zip" file in the
    // documents folder, or in the home folder when there is none.
    static QString proposedDebugArchivePath();

    Ui::AdvancedSettings *_ui;
    QPointer<IgnoreListEditor> _ignoreEditor;
    // While the controls are filled from the file, their changes are not written back.
    bool _currentlyLoading = false;
};

}
