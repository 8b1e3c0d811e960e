#pragma once

#include <QDBusConnection>
#include <QList>
#include <QRect>
#include <QString>

#include <optional>

namespace VRN::Test {

// The widgets of another program, as the desktop's accessibility service
// (AT-SPI, on its own D-Bus bus) shows them: found by role and name, pressed,
// filled in and measured like a screen reader would, so a test can drive a
// program's widget windows without knowing their layout. The program must
// run on the same session bus with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.
class AccessibleTree
{
public:
    struct Node
    {
        QString service;
        QString path;
        bool operator==(const Node &other) const { return service == other.service && path == other.path; }
    };

    // AT-SPI states used by tests (bit numbers of GetState).
    enum State {
        Checked = 4,
        Enabled = 8,
        Expanded = 10,
        Focused = 12,
        Showing = 25,
        Visible = 30,
    };

    // Connects to the accessibility bus of the current session bus.
    bool connect(QString *error);

    // The root of the program with this process id, once it registered.
    std::optional<Node> application(qint64 pid);

    QString name(const Node &node) const;
    QString roleName(const Node &node) const;
    QList<Node> children(const Node &node) const;
    bool hasState(const Node &node, State state) const;
    bool isShowing(const Node &node) const { return hasState(node, Showing); }

    // The first showing node below `root` (depth first) with this role
    // ("push button", "radio button", "menu item", ...; empty: any) and a
    // name equal to `name` (empty: any).
    std::optional<Node> find(const Node &root, const QString &role, const QString &name, int maxDepth = 40) const;
    // Every showing node below `root` with this role.
    QList<Node> findAll(const Node &root, const QString &role, int maxDepth = 40) const;

    QStringList actionNames(const Node &node) const;
    // Runs the action with this name, or the first one for an empty name.
    bool doAction(const Node &node, const QString &actionName = QString()) const;
    // Screen rectangle.
    QRect extents(const Node &node) const;
    // The screen rectangle once the node stands still (the same on two reads
    // 100 ms apart: a page sliding in moves its controls); invalid if it
    // does not within `timeoutMs`.
    QRect settledExtents(const Node &node, int timeoutMs = 10000) const;
    bool grabFocus(const Node &node) const;
    bool setText(const Node &node, const QString &text) const;
    bool setValue(const Node &node, double value) const;
    QString text(const Node &node) const;

    // The tree below `root` as indented "role 'name' [actions]" lines, for
    // failure messages.
    QString describe(const Node &root, int maxDepth = 40) const;

private:
    QDBusConnection _bus { QString() };
};

}
