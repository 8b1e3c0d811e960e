/*
 * Asks the user for a password in steps that each return at once. askFromUser waits briefly,
 * askFromUserAsync finds out which login type the server wants, and showDialog opens the input
 * dialog if that type is Basic. Each path ends with asked(), and the password is replaced and
 * stored only if the dialog was accepted.
 */
#include "httpcredentialsgui.h"

#include "account.h"
#include "determineauthtypejob.h"
#include "theme.h"
#include "utility.h"

#include <QInputDialog>
#include <QLabel>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QTimer>

namespace VRN {

Q_LOGGING_CATEGORY(lcHttpCredentialsGui, "brightmere.sync.credentials.http.gui", QtInfoMsg)

namespace {
    // Shared by all instances, so a test that changes it changes it for every account.
    int askDelayMsec = 100;
}

void HttpCredentialsGui::setAskDelayForTest(int msec)
{
    askDelayMsec = msec;
}

QInputDialog *HttpCredentialsGui::dialog() const
{
    return _dialog;
}

void HttpCredentialsGui::askFromUser()
{
    // The timer is bound to this object and does not fire once the credentials are deleted.
    QTimer::singleShot(askDelayMsec, this, &HttpCredentialsGui::askFromUserAsync);
}

void HttpCredentialsGui::askFromUserAsync()
{
    if (!_account) {
        emit asked();
        return;
    }
    auto job = new DetermineAuthTypeJob(_account->sharedFromThis(), this);
    connect(job, &DetermineAuthTypeJob::authType, this, [this](DetermineAuthTypeJob::AuthType type) {
        // A password helps only with Basic. For other types asked() is emitted with _password and
        // _ready untouched, so whoever waits for the answer is not left hanging.
        if (type == DetermineAuthTypeJob::Basic) {
            showDialog();
            return;
        }
        qCWarning(lcHttpCredentialsGui) << "Bad http auth type:" << QMetaEnum::fromType<DetermineAuthTypeJob::AuthType>().valueToKey(type);
        emit asked();
    });
    job->start();
}

void HttpCredentialsGui::showDialog()
{
    if (!_account) {
        emit asked();
        return;
    }
    // The label is shown as rich text, so the names are escaped to keep characters such as "<"
    // from being read as markup. The hint added below is finished HTML and must not be escaped
    // again.
    auto text = tr("Please enter %1 password:<br><br>Username: %2<br>Account: %3<br>")
                    .arg(Utility::escape(Theme::instance()->appNameGUI()), Utility::escape(_user),
                        Utility::escape(_account->displayName()));
    const auto hint = appPasswordHintText(_account);
    if (!hint.isEmpty()) {
        text += QStringLiteral("<br>") + hint + QStringLiteral("<br>");
    }
    if (!_fetchErrorString.isEmpty()) {
        text += QStringLiteral("<br>")
            + tr("Reading from keychain failed with error: \"%1\"").arg(Utility::escape(_fetchErrorString))
            + QStringLiteral("<br>");
    }

    auto dialog = new QInputDialog;
    // The dialog deletes itself on closing, which resets this QPointer to null.
    _dialog = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose, true);
    dialog->setWindowTitle(tr("Enter Password"));
    dialog->setLabelText(text);
    dialog->setTextValue(_previousPassword);
    dialog->setTextEchoMode(QLineEdit::Password);
    // QInputDialog gives no access to its label, so it is looked up as a child. Without
    // setOpenExternalLinks, a click on the hint's link would not open the browser.
    if (auto label = dialog->findChild<QLabel *>()) {
        label->setOpenExternalLinks(true);
        label->setTextFormat(Qt::RichText);
    }
    dialog->open();
    // open() does not block, so the answer arrives here later. On acceptance the password is set
    // and persisted before asked() is emitted; on rejection the old values stay.
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        if (result == QDialog::Accepted) {
            _password = dialog->textValue();
            _ready = true;
            persist();
        }
        emit asked();
    });
}

QString HttpCredentialsGui::appPasswordHintText(Account *account)
{
    if (!account) {
        return {};
    }
    const auto version = account->serverVersionInt();
    auto url = account->url().toString();
    // The paths below begin with a slash, so one at the end of the address is removed to avoid a
    // double one.
    if (url.endsWith(QLatin1Char('/'))) {
        url.chop(1);
    }
    QString path;
    // Tested from the newest version down, so the first match is the right one: 12.0.4 fails the
    // test for 13 and gets the "personal#security" page.
    if (version >= Account::makeServerVersion(13, 0, 0)) {
        path = QStringLiteral("/index.php/settings/user/security");
    } else if (version >= Account::makeServerVersion(12, 0, 0)) {
        path = QStringLiteral("/index.php/settings/personal#security");
    } else if (version >= Account::makeServerVersion(11, 0, 0)) {
        path = QStringLiteral("/index.php/settings/user/security#security");
    } else {
        return {};
    }
    // The address lands in rich text: escaped, so that it cannot add markup.
    return tr("<a href=\"%1\">Click here</a> to request an app password from the web interface.")
        .arg(Utility::escape(url + path));
}

}
