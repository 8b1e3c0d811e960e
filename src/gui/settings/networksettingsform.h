/*
 * Keeps the pointers to the widgets, layouts and button group of a settings page for the proxy and
 * for the download and upload limits. The class is no QObject and has no destructor, so it frees
 * nothing itself. Both methods take the page widget as an argument, and the form has no member
 * that remembers it.
 */
#pragma once

#include <QCoreApplication>

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QVBoxLayout;
class QWidget;

namespace VRN {

// The widgets of the network settings, by the object names the style
// sheets and tests address them with.
class NetworkSettingsForm
{
    // Gives the class a tr() although it is no QObject. Texts are looked up under the context
    // VRN::NetworkSettings, not under the name of this class, so changing the context loses the
    // existing translations.
    Q_DECLARE_TR_FUNCTIONS(VRN::NetworkSettings)
public:
    void setupUi(QWidget *networkSettings);
    void retranslateUi(QWidget *networkSettings);

    QGridLayout *gridLayout_3 = nullptr;
    QGroupBox *proxyGroupBox = nullptr;
    QGridLayout *gridLayout = nullptr;
    QRadioButton *noProxyRadioButton = nullptr;
    QRadioButton *systemProxyRadioButton = nullptr;
    QRadioButton *manualProxyRadioButton = nullptr;
    QHBoxLayout *horizontalLayout_7 = nullptr;
    QWidget *manualSettings = nullptr;
    QVBoxLayout *verticalLayout = nullptr;
    QHBoxLayout *horizontalLayout_8 = nullptr;
    QComboBox *typeComboBox = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QLabel *hostLabel = nullptr;
    QLineEdit *hostLineEdit = nullptr;
    QLabel *label = nullptr;
    QSpinBox *portSpinBox = nullptr;
    QHBoxLayout *authRequiredLayout = nullptr;
    QLabel *authRequiredLabel = nullptr;
    // Typed as the common button base, so users may rely on isChecked() and toggled() but not on
    // one kind of button.
    QAbstractButton *authRequiredcheckBox = nullptr;
    QWidget *authWidgets = nullptr;
    QHBoxLayout *horizontalLayout_2 = nullptr;
    QLineEdit *userLineEdit = nullptr;
    QLineEdit *passwordLineEdit = nullptr;
    QLabel *labelLocalhost = nullptr;
    QButtonGroup *proxyButtonGroup = nullptr;

    QHBoxLayout *horizontalLayout_5 = nullptr;
    QGroupBox *downloadBox = nullptr;
    QGridLayout *gridLayout_2 = nullptr;
    QRadioButton *noDownloadLimitRadioButton = nullptr;
    QRadioButton *downloadLimitRadioButton = nullptr;
    QHBoxLayout *horizontalLayout_3 = nullptr;
    QSpinBox *downloadSpinBox = nullptr;
    QLabel *downloadSpinBoxLabel = nullptr;
    QGroupBox *uploadBox = nullptr;
    QGridLayout *gridLayout_4 = nullptr;
    QRadioButton *noUploadLimitRadioButton = nullptr;
    QRadioButton *uploadLimitRadioButton = nullptr;
    QHBoxLayout *horizontalLayout_4 = nullptr;
    QSpinBox *uploadSpinBox = nullptr;
    QLabel *uploadSpinBoxLabel = nullptr;
};

}
