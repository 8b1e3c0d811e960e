/*
 * Builds the widgets of the network page: a proxy group on top and the download and upload boxes
 * side by side below it. setupUi() creates everything under the given page, uses setupLimitBox()
 * for both bandwidth boxes, and sets the texts last through retranslateUi(). The form only
 * provides starting values and a few show or hide connections. NetworkSettings fills the type
 * list, loads the account's values and sets the first visibility of the optional parts.
 */
#include "networksettingsform.h"

#include "formnames.h"
#include "settingsswitch.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QVBoxLayout>

namespace VRN {

namespace {
    // One bandwidth box: "No limit" above "Limit to" and the spin box with its unit.
    void setupLimitBox(QGroupBox *box, QGridLayout *&grid, QRadioButton *&noLimit, QRadioButton *&limit, QHBoxLayout *&row,
        QSpinBox *&spinBox, QLabel *&unit, const char *gridName, const char *noLimitName, const char *limitName, const char *rowName,
        const char *spinName, const char *unitName, int minimum, int value)
    {
        // The layout and widget parameters are references to the form's own pointers, so this
        // function fills the members of whichever box it is called for.
        box->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        box->setFlat(false);
        grid = named(new QGridLayout(box), gridName);
        grid->setVerticalSpacing(6);
        int left = 0;
        int right = 0;
        // Keeps the style's side margins and fixes the upper and lower ones: 11, 11, 11, 11 would
        // become 11, 9, 11, 9.
        grid->getContentsMargins(&left, nullptr, &right, nullptr);
        grid->setContentsMargins(left, 9, right, 9);
        noLimit = named(new QRadioButton(box), noLimitName);
        // Radio buttons with the same parent exclude each other, so each box has its own choice
        // and the download setting does not affect the upload setting.
        noLimit->setChecked(true);
        grid->addWidget(noLimit, 0, 0, 1, 2);
        limit = named(new QRadioButton(box), limitName);
        grid->addWidget(limit, 1, 0, 1, 2);
        row = named(new QHBoxLayout, rowName);
        spinBox = named(new QSpinBox(box), spinName);
        // NetworkSettings::loadBWLimitSettings() cuts stored limits to the same upper bound, so
        // the two numbers have to change together.
        spinBox->setRange(minimum, 999999);
        spinBox->setValue(value);
        row->addWidget(spinBox);
        unit = named(new QLabel(box), unitName);
        row->addWidget(unit);
        grid->addLayout(row, 2, 0, 1, 2);
        // These follow later changes only. "No limit" is checked from the start, yet the spin box
        // and unit remain visible until the owner hides them.
        QObject::connect(limit, &QRadioButton::toggled, spinBox, &QWidget::setVisible);
        QObject::connect(limit, &QRadioButton::toggled, unit, &QWidget::setVisible);
    }
}

void NetworkSettingsForm::setupUi(QWidget *networkSettings)
{
    // Names the page only if the caller has not done so.
    if (networkSettings->objectName().isEmpty()) {
        networkSettings->setObjectName(QStringLiteral("VRN__NetworkSettings"));
    }
    gridLayout_3 = named(new QGridLayout(networkSettings), "gridLayout_3");

    proxyGroupBox = named(new QGroupBox(networkSettings), "proxyGroupBox");
    gridLayout = named(new QGridLayout(proxyGroupBox), "gridLayout");
    int left = 0;
    int top = 0;
    int right = 0;
    gridLayout->getContentsMargins(&left, &top, &right, nullptr);
    // Drops the bottom margin and keeps the style's other three.
    gridLayout->setContentsMargins(left, top, right, 0);
    noProxyRadioButton = named(new QRadioButton(proxyGroupBox), "noProxyRadioButton");
    // The default matters beyond the first display: loadProxySettings() leaves it in place for
    // proxy types it does not handle.
    noProxyRadioButton->setChecked(true);
    gridLayout->addWidget(noProxyRadioButton, 0, 0);
    systemProxyRadioButton = named(new QRadioButton(proxyGroupBox), "systemProxyRadioButton");
    gridLayout->addWidget(systemProxyRadioButton, 1, 0);
    manualProxyRadioButton = named(new QRadioButton(proxyGroupBox), "manualProxyRadioButton");
    gridLayout->addWidget(manualProxyRadioButton, 2, 0);
    gridLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 2, 2);

    // Created without a parent; it belongs to the grid once addLayout() places it in row 3.
    horizontalLayout_7 = named(new QHBoxLayout, "horizontalLayout_7");
    manualSettings = named(new QWidget(proxyGroupBox), "manualSettings");
    verticalLayout = named(new QVBoxLayout(manualSettings), "verticalLayout");
    // Left, top and bottom are read from the style in two calls, and only the right margin is set
    // to 0; null pointers skip the sides that are not wanted.
    verticalLayout->getContentsMargins(&left, &top, nullptr, nullptr);
    int bottom = 0;
    verticalLayout->getContentsMargins(nullptr, nullptr, nullptr, &bottom);
    verticalLayout->setContentsMargins(left, top, 0, bottom);

    horizontalLayout_8 = named(new QHBoxLayout, "horizontalLayout_8");
    // Stays empty here; the NetworkSettings constructor adds the entries with their proxy types.
    typeComboBox = named(new QComboBox(manualSettings), "typeComboBox");
    horizontalLayout_8->addWidget(typeComboBox);
    horizontalLayout_8->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout->addLayout(horizontalLayout_8);

    horizontalLayout = named(new QHBoxLayout, "horizontalLayout");
    hostLabel = named(new QLabel(manualSettings), "hostLabel");
    horizontalLayout->addWidget(hostLabel);
    hostLineEdit = named(new QLineEdit(manualSettings), "hostLineEdit");
    // The stretch factor of 1 gives the host field the spare width, while the port field keeps its
    // natural size.
    horizontalLayout->addWidget(hostLineEdit, 1);
    label = named(new QLabel(manualSettings), "label");
    horizontalLayout->addWidget(label);
    portSpinBox = named(new QSpinBox(manualSettings), "portSpinBox");
    // Port 0 cannot be represented: setValue(0) would give 1, which is why the loading code
    // replaces 0 before setting the value.
    portSpinBox->setRange(1, 65535);
    portSpinBox->setValue(8080);
    horizontalLayout->addWidget(portSpinBox);
    verticalLayout->addLayout(horizontalLayout);

    authRequiredLayout = named(new QHBoxLayout, "authRequiredLayout");
    authRequiredLabel = named(new QLabel(manualSettings), "authRequiredLabel");
    authRequiredLayout->addWidget(authRequiredLabel);
    authRequiredLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    authRequiredcheckBox = named(new SettingsSwitch(manualSettings), "authRequiredcheckBox");
    // Starts disabled, like the user and password fields below; the NetworkSettings constructor
    // enables all three.
    authRequiredcheckBox->setEnabled(false);
    authRequiredLayout->addWidget(authRequiredcheckBox);
    // Ties the label to the switch for keyboard shortcuts and assistive tools, since the switch's
    // text is a separate widget.
    authRequiredLabel->setBuddy(authRequiredcheckBox);
    verticalLayout->addLayout(authRequiredLayout);

    // A common parent for user name and password, so that both can be enabled or disabled with one
    // call.
    authWidgets = named(new QWidget(manualSettings), "authWidgets");
    horizontalLayout_2 = named(new QHBoxLayout(authWidgets), "horizontalLayout_2");
    horizontalLayout_2->setContentsMargins(0, 0, 0, 9);
    userLineEdit = named(new QLineEdit(authWidgets), "userLineEdit");
    userLineEdit->setEnabled(false);
    horizontalLayout_2->addWidget(userLineEdit);
    passwordLineEdit = named(new QLineEdit(authWidgets), "passwordLineEdit");
    passwordLineEdit->setEnabled(false);
    // Masks the typed characters on screen; text() still returns the real password.
    passwordLineEdit->setEchoMode(QLineEdit::Password);
    horizontalLayout_2->addWidget(passwordLineEdit);
    verticalLayout->addWidget(authWidgets);

    // Sits inside manualSettings, so the note can only appear while the manual fields are shown.
    labelLocalhost = named(new QLabel(manualSettings), "labelLocalhost");
    verticalLayout->addWidget(labelLocalhost);

    horizontalLayout_7->addWidget(manualSettings);
    horizontalLayout_7->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    // Spans all three columns, so the manual settings can use the full width below the radio
    // buttons.
    gridLayout->addLayout(horizontalLayout_7, 3, 0, 1, 3);

    // The group lets the owner handle clicks on all three buttons with a single connection. It is
    // not a widget and takes no place in the layout; the page owns it.
    proxyButtonGroup = new QButtonGroup(networkSettings);
    proxyButtonGroup->setObjectName(QStringLiteral("proxyButtonGroup"));
    proxyButtonGroup->setExclusive(true);
    proxyButtonGroup->addButton(noProxyRadioButton);
    proxyButtonGroup->addButton(systemProxyRadioButton);
    proxyButtonGroup->addButton(manualProxyRadioButton);

    gridLayout_3->addWidget(proxyGroupBox, 0, 0);

    horizontalLayout_5 = named(new QHBoxLayout, "horizontalLayout_5");
    horizontalLayout_5->getContentsMargins(&left, nullptr, &right, nullptr);
    // The side margins stay as the style gives them, while top and bottom go to 0.
    horizontalLayout_5->setContentsMargins(left, 0, right, 0);
    downloadBox = named(new QGroupBox(networkSettings), "downloadBox");
    // The last two arguments are the spin box's minimum and starting value: a download limit may
    // be 0 and starts at 80.
    setupLimitBox(downloadBox, gridLayout_2, noDownloadLimitRadioButton, downloadLimitRadioButton, horizontalLayout_3, downloadSpinBox,
        downloadSpinBoxLabel, "gridLayout_2", "noDownloadLimitRadioButton", "downloadLimitRadioButton", "horizontalLayout_3",
        "downloadSpinBox", "downloadSpinBoxLabel", 0, 80);
    // The alignment keeps each box at its own size in the upper left of its cell, so showing the
    // spin box in one does not stretch the other.
    horizontalLayout_5->addWidget(downloadBox, 0, Qt::AlignLeft | Qt::AlignTop);
    uploadBox = named(new QGroupBox(networkSettings), "uploadBox");
    // Upload starts at 10 and has a minimum of 1, so a stored upload limit of 0 is shown as 1,
    // while the download box shows 0.
    setupLimitBox(uploadBox, gridLayout_4, noUploadLimitRadioButton, uploadLimitRadioButton, horizontalLayout_4, uploadSpinBox,
        uploadSpinBoxLabel, "gridLayout_4", "noUploadLimitRadioButton", "uploadLimitRadioButton", "horizontalLayout_4", "uploadSpinBox",
        "uploadSpinBoxLabel", 1, 10);
    horizontalLayout_5->addWidget(uploadBox, 0, Qt::AlignLeft | Qt::AlignTop);
    gridLayout_3->addLayout(horizontalLayout_5, 1, 0);

    // Has to come after all widgets are created, because it uses their pointers without checking
    // them.
    retranslateUi(networkSettings);
}

// Sets only the texts the form owns. The proxy type entries and the placeholder texts come from
// the NetworkSettings constructor and do not change here.
void NetworkSettingsForm::retranslateUi(QWidget *)
{
    proxyGroupBox->setTitle(tr("Proxy Settings"));
    noProxyRadioButton->setText(tr("No proxy"));
    systemProxyRadioButton->setText(tr("Use system proxy"));
    manualProxyRadioButton->setText(tr("Manually specify proxy"));
    hostLabel->setText(tr("Host"));
    label->setText(QStringLiteral(":"));
    authRequiredLabel->setText(tr("Proxy server requires authentication"));
    labelLocalhost->setText(tr("Note: proxy settings have no effects for accounts on localhost"));
    downloadBox->setTitle(tr("Download Bandwidth"));
    noDownloadLimitRadioButton->setText(tr("No limit"));
    downloadLimitRadioButton->setText(tr("Limit to"));
    downloadSpinBoxLabel->setText(tr("KBytes/s"));
    uploadBox->setTitle(tr("Upload Bandwidth"));
    noUploadLimitRadioButton->setText(tr("No limit"));
    uploadLimitRadioButton->setText(tr("Limit to"));
    uploadSpinBoxLabel->setText(tr("KBytes/s"));
}

}
