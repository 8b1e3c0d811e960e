#pragma once

#include <QObject>

namespace VRN {

// Switches the folder manager's syncing off for as long as it lives (or
// until release()), and on again when it goes: a dialog that holds it
// cannot leave syncing off by failing or by being destroyed with its page.
class SyncEnabledGuard : public QObject
{
    Q_OBJECT
public:
    explicit SyncEnabledGuard(QObject *parent);
    ~SyncEnabledGuard() override;
    Q_DISABLE_COPY_MOVE(SyncEnabledGuard)

    // Switches syncing on now; the destructor does nothing more.
    void release();

private:
    bool _released = false;
};

}
