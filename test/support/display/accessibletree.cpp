/*
 * Reads and operates the user interface of running applications through AT-SPI, the accessibility
 * protocol on D-Bus. connect() must succeed first, because the other methods talk over _bus;
 * application() then gives the root node of a process, from which the searches descend through
 * children(). A Node is just a service name and an object path, so what is asked about it is
 * fetched by a new blocking call and may differ from one call to the next.
 */
#include "accessibletree.h"

#include <QDBusArgument>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QTest>

#include <functional>

namespace VRN::Test {

namespace {
    const auto accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
    const auto propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

    // Unpacks a D-Bus array of (service, path) structures by hand. Reading moves the argument
    // forward, so the begin and end calls must pair up in exactly this order.
    QList<AccessibleTree::Node> readNodeList(const QVariant &value)
    {
        QList<AccessibleTree::Node> nodes;
        const auto argument = value.value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            QString service;
            QDBusObjectPath path;
            argument.beginStructure();
            argument >> service >> path;
            argument.endStructure();
            nodes.append({ service, path.path() });
        }
        argument.endArray();
        return nodes;
    }
}

// Accessibility has a bus of its own, whose address is handed out by a service on the session bus;
// hence the two steps. `error` is written without a check and must not be null.
bool AccessibleTree::connect(QString *error)
{
    auto reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"),
        QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        *error = QStringLiteral("no accessibility bus: ") + reply.errorMessage();
        return false;
    }
    const auto address = reply.arguments().first().toString();
    // The name identifies this connection within the whole process.
    _bus = QDBusConnection::connectToBus(address, QStringLiteral("quillmoor-test-a11y"));
    if (!_bus.isConnected()) {
        *error = QStringLiteral("cannot connect to the accessibility bus at ") + address;
        return false;
    }
    return true;
}

// The registry's root has the running applications as its children. Nodes carry no process id, so
// the bus itself is asked which process owns each service name. An application that has not
// registered yet gives nullopt.
std::optional<AccessibleTree::Node> AccessibleTree::application(qint64 pid)
{
    const Node registry { QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root") };
    for (const auto &app : children(registry)) {
        const auto reply = _bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                         QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"))
                                     << app.service);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() && reply.arguments().first().toLongLong() == pid) {
            return app;
        }
    }
    return std::nullopt;
}

// Name is a property and not a method, so it goes through Properties.Get, whose reply wraps the
// value in a variant that has to be unwrapped.
QString AccessibleTree::name(const Node &node) const
{
    auto message = QDBusMessage::createMethodCall(node.service, node.path, propertiesInterface, QStringLiteral("Get"));
    message << accessibleInterface << QStringLiteral("Name");
    const auto reply = _bus.call(message);
    return reply.arguments().isEmpty() ? QString() : reply.arguments().first().value<QDBusVariant>().variant().toString();
}

QString AccessibleTree::roleName(const Node &node) const
{
    const auto reply = _bus.call(QDBusMessage::createMethodCall(node.service, node.path, accessibleInterface, QStringLiteral("GetRoleName")));
    return reply.arguments().isEmpty() ? QString() : reply.arguments().first().toString();
}

// A failed call gives an empty list, so a node that vanished during a walk looks like one without
// children.
QList<AccessibleTree::Node> AccessibleTree::children(const Node &node) const
{
    const auto reply = _bus.call(QDBusMessage::createMethodCall(node.service, node.path, accessibleInterface, QStringLiteral("GetChildren")));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    return readNodeList(reply.arguments().first());
}

// The states arrive as a bit set in 32-bit words. State 37, for example, is bit 5 of word 1. A
// word the reply does not contain counts as not set.
bool AccessibleTree::hasState(const Node &node, State state) const
{
    const auto reply = _bus.call(QDBusMessage::createMethodCall(node.service, node.path, accessibleInterface, QStringLiteral("GetState")));
    if (reply.arguments().isEmpty()) {
        return false;
    }
    QList<uint> words;
    const auto argument = reply.arguments().first().value<QDBusArgument>();
    argument >> words;
    const int word = int(state) / 32;
    return word < words.size() && (words.at(word) & (1u << (int(state) % 32)));
}

// Searches depth first and returns the first match; `root` itself is not tested. An empty `role`
// or `wanted` matches anything. A maxDepth of 0 looks at the direct children only.
std::optional<AccessibleTree::Node> AccessibleTree::find(const Node &root, const QString &role, const QString &wanted, int maxDepth) const
{
    if (maxDepth < 0) {
        return std::nullopt;
    }
    for (const auto &node : children(root)) {
        // A node that is not showing is skipped with everything below it. Menu items are the
        // exception, so entries can be found while they are not on the screen.
        if (!isShowing(node) && roleName(node) != QLatin1String("menu item")) {
            continue;
        }
        // Each of these tests costs a round trip on the bus; the name is fetched only once the
        // role fits.
        if ((role.isEmpty() || roleName(node) == role) && (wanted.isEmpty() || name(node) == wanted)) {
            return node;
        }
        if (const auto found = find(node, role, wanted, maxDepth - 1)) {
            return found;
        }
    }
    return std::nullopt;
}

// Lists a match before the matches below it, and goes on searching inside it. Depth counts as in
// find(), but menu items that are not showing are left out here.
QList<AccessibleTree::Node> AccessibleTree::findAll(const Node &root, const QString &role, int maxDepth) const
{
    QList<Node> result;
    if (maxDepth < 0) {
        return result;
    }
    for (const auto &node : children(root)) {
        if (!isShowing(node)) {
            continue;
        }
        if (role.isEmpty() || roleName(node) == role) {
            result.append(node);
        }
        result += findAll(node, role, maxDepth - 1);
    }
    return result;
}

// Keeps the names in the order of the reply, since doAction() uses a name's position as the
// action's index.
QStringList AccessibleTree::actionNames(const Node &node) const
{
    const auto reply = _bus.call(
        QDBusMessage::createMethodCall(node.service, node.path, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("GetActions")));
    QStringList names;
    if (reply.arguments().isEmpty()) {
        return names;
    }
    const auto argument = reply.arguments().first().value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QString actionName;
        QString description;
        QString keyBinding;
        argument.beginStructure();
        // All three strings must be read to reach the end of the structure, though only the first
        // is kept.
        argument >> actionName >> description >> keyBinding;
        argument.endStructure();
        names.append(actionName);
    }
    argument.endArray();
    return names;
}

// An empty `actionName` picks the first action. An unknown name gives index -1, and a node without
// actions has size 0, so both end in false before anything is sent. True means that the call was
// answered without an error.
bool AccessibleTree::doAction(const Node &node, const QString &actionName) const
{
    const auto names = actionNames(node);
    const int index = actionName.isEmpty() ? 0 : int(names.indexOf(actionName));
    if (index < 0 || index >= names.size()) {
        return false;
    }
    auto message = QDBusMessage::createMethodCall(node.service, node.path, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"));
    message << index;
    const auto reply = _bus.call(message);
    return reply.type() == QDBusMessage::ReplyMessage;
}

QRect AccessibleTree::extents(const Node &node) const
{
    auto message = QDBusMessage::createMethodCall(node.service, node.path, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetExtents"));
    // The cast decides the D-Bus type: a plain int would be sent as signed and not match the
    // method's signature.
    message << uint(0); // screen coordinates
    const auto reply = _bus.call(message);
    if (reply.arguments().isEmpty()) {
        return {};
    }
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    const auto argument = reply.arguments().first().value<QDBusArgument>();
    argument.beginStructure();
    argument >> x >> y >> width >> height;
    argument.endStructure();
    return { x, y, width, height };
}

// Waits for a widget to stop moving, for instance while a window is being placed: two valid, equal
// reads in a row, 100 ms apart, end the loop. Reads with y at 10, 40 and 40 return the third.
// qWait() keeps this process's events running meanwhile. A timeout gives a null rectangle and not
// the last position, so callers should check isValid().
QRect AccessibleTree::settledExtents(const Node &node, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    auto rect = extents(node);
    while (!timer.hasExpired(timeoutMs)) {
        QTest::qWait(100);
        const auto now = extents(node);
        if (now.isValid() && now == rect) {
            return now;
        }
        rect = now;
    }
    return {};
}

bool AccessibleTree::grabFocus(const Node &node) const
{
    const auto reply = _bus.call(
        QDBusMessage::createMethodCall(node.service, node.path, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GrabFocus")));
    return !reply.arguments().isEmpty() && reply.arguments().first().toBool();
}

// Replaces the whole content and does not insert at the cursor. The result is the answer of the
// application itself.
bool AccessibleTree::setText(const Node &node, const QString &text) const
{
    auto message = QDBusMessage::createMethodCall(node.service, node.path, QStringLiteral("org.a11y.atspi.EditableText"),
        QStringLiteral("SetTextContents"));
    message << text;
    const auto reply = _bus.call(message);
    return !reply.arguments().isEmpty() && reply.arguments().first().toBool();
}

bool AccessibleTree::setValue(const Node &node, double value) const
{
    auto message = QDBusMessage::createMethodCall(node.service, node.path, propertiesInterface, QStringLiteral("Set"));
    // Properties.Set expects the value inside a variant; a bare double would change the message's
    // signature and the call would be refused.
    message << QStringLiteral("org.a11y.atspi.Value") << QStringLiteral("CurrentValue") << QVariant::fromValue(QDBusVariant(value));
    return _bus.call(message).type() == QDBusMessage::ReplyMessage;
}

QString AccessibleTree::text(const Node &node) const
{
    auto message = QDBusMessage::createMethodCall(node.service, node.path, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"));
    // From offset 0 to -1, which AT-SPI takes as the end of the text.
    message << 0 << -1;
    const auto reply = _bus.call(message);
    return reply.arguments().isEmpty() ? QString() : reply.arguments().first().toString();
}

// Writes one line per node, indented by two spaces per level, such as "  push button 'OK' [Press]"
// for a child of `root`. Unlike the searches it includes `root` and nodes that are not showing,
// marked as hidden, which helps to see why a search found nothing.
QString AccessibleTree::describe(const Node &root, int maxDepth) const
{
    QString result;
    // A std::function and not a plain lambda, because it has to call itself by name.
    const std::function<void(const Node &, int)> walk = [&](const Node &node, int depth) {
        result += QString(2 * depth, QLatin1Char(' ')) + roleName(node) + QStringLiteral(" '") + name(node) + QStringLiteral("'")
            + (isShowing(node) ? QString() : QStringLiteral(" (hidden)"));
        const auto actions = actionNames(node);
        if (!actions.isEmpty()) {
            result += QStringLiteral(" [") + actions.join(QLatin1Char(',')) + QLatin1Char(']');
        }
        result += QLatin1Char('\n');
        // The root is depth 0, so nodes down to and including maxDepth are printed.
        if (depth < maxDepth) {
            for (const auto &child : children(node)) {
                walk(child, depth + 1);
            }
        }
    };
    walk(root, 0);
    return result;
}

}
