#include "accountsettings.h"

#include "account.h"
#include "app/accountstate.h"

#include <QLabel>
#include <QVBoxLayout>

namespace VRN {

AccountSettings::AccountSettings(AccountState *accountState, QWidget *parent)
    : QWidget(parent)
    , _accountState(accountState)
{
    auto layout = new QVBoxLayout(this);
    auto label = new QLabel(this);
    label->setTextFormat(Qt::PlainText);
    if (_accountState && _accountState->account()) {
        label->setText(_accountState->account()->displayName());
    }
    layout->addWidget(label);
    layout->addStretch(1);
}

AccountSettings::~AccountSettings() = default;

QSize AccountSettings::sizeHint() const
{
    return { 720, QWidget::sizeHint().height() };
}

void AccountSettings::slotStyleChanged()
{
    emit styleChanged();
}

}
