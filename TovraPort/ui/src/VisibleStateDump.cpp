#include "VisibleStateDump.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

#include "ScannerModel.h"

namespace tovra {
namespace {

QObject* objectProperty(const QObject* owner, const char* name) {
    return owner ? owner->property(name).value<QObject*>() : nullptr;
}

QQuickItem* itemProperty(const QObject* owner, const char* name) {
    return qobject_cast<QQuickItem*>(objectProperty(owner, name));
}

QString text(const QObject* owner, const char* name) {
    return owner ? owner->property(name).toString() : QString();
}

// Where an item is, in window coordinates, rounded as a user would measure it.
QJsonObject rect(const QQuickItem* item) {
    if (!item) return {};
    const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    return {{QStringLiteral("x"), qRound(r.x())},
            {QStringLiteral("y"), qRound(r.y())},
            {QStringLiteral("width"), qRound(r.width())},
            {QStringLiteral("height"), qRound(r.height())}};
}

// True when some of the item lies in the list's viewport.
bool inViewport(const QQuickItem* item, qreal contentY, qreal height) {
    return item->y() + item->height() > contentY && item->y() < contentY + height;
}

// The rows and section headers the list shows now. Rows are asked of the view by index: the delegates it
// keeps for reuse and the ones of removed rows stay children of its content item, culled but "visible", and
// would otherwise be listed beside the rows that replaced them.
void addList(QJsonObject& state, QQuickItem* list) {
    QJsonArray rows;
    QJsonArray headers;
    if (list && list->isVisible()) {
        const qreal contentY = list->property("contentY").toReal();
        const qreal height = list->height();
        const int count = list->property("count").toInt();
        for (int index = 0; index < count; ++index) {
            QQuickItem* item = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, index));
            if (!item || !item->isVisible() || !inViewport(item, contentY, height)) continue;
            rows.append(QJsonObject{
                {QStringLiteral("pid"), item->property("pid").toInt()},
                {QStringLiteral("label"), text(item, "label")},
                {QStringLiteral("section"), text(item, "section")},
                {QStringLiteral("processLine"), text(item, "processLine")},
                {QStringLiteral("contextLine"), text(item, "contextLine")},
                {QStringLiteral("kill"), rect(itemProperty(item, "killButton"))},
                {QStringLiteral("rect"), rect(item)},
            });
        }
        // Section headers the view is done with are hidden, so the visible ones are those on screen.
        std::vector<QQuickItem*> shown;
        if (QQuickItem* content = itemProperty(list, "contentItem"))
            for (QQuickItem* item : content->childItems())
                if (item->objectName() == QLatin1String("projectHeader") && item->isVisible() &&
                    inViewport(item, contentY, height))
                    shown.push_back(item);
        std::sort(shown.begin(), shown.end(), [](const QQuickItem* a, const QQuickItem* b) { return a->y() < b->y(); });
        for (const QQuickItem* item : shown) {
            const QVariantMap group = item->property("group").toMap();
            headers.append(QJsonObject{
                {QStringLiteral("title"), group.value(QStringLiteral("title")).toString()},
                {QStringLiteral("path"), group.value(QStringLiteral("path")).toString()},
                {QStringLiteral("processes"), group.value(QStringLiteral("processCount")).toLongLong()},
                {QStringLiteral("ports"), group.value(QStringLiteral("portCount")).toLongLong()},
                {QStringLiteral("rect"), rect(item)},
            });
        }
    }
    state.insert(QStringLiteral("rows"), rows);
    state.insert(QStringLiteral("headers"), headers);
}

QJsonValue confirmation(const QObject* dialog) {
    if (!dialog || !dialog->property("opened").toBool()) return QJsonValue::Null;
    QJsonArray buttons;
    for (const char* name : {"groupButton", "closeButton", "forceButton", "cancelButton"}) {
        const QQuickItem* button = itemProperty(dialog, name);
        if (button && button->isVisible())
            buttons.append(
                QJsonObject{{QStringLiteral("text"), text(button, "text")}, {QStringLiteral("rect"), rect(button)}});
    }
    // The member tree is drawn one line per member below the message.
    QJsonArray tree;
    std::vector<QQuickItem*> pending{itemProperty(dialog, "contentItem")};
    std::vector<const QQuickItem*> lines;
    while (!pending.empty()) {
        QQuickItem* item = pending.back();
        pending.pop_back();
        if (!item) continue;
        if (item->objectName() == QLatin1String("confirmationTreeLine") && item->isVisible()) lines.push_back(item);
        for (QQuickItem* child : item->childItems()) pending.push_back(child);
    }
    std::sort(lines.begin(), lines.end(), [](const QQuickItem* a, const QQuickItem* b) { return a->y() < b->y(); });
    for (const QQuickItem* line : lines)
        tree.append(QJsonObject{{QStringLiteral("text"), text(line, "text")},
                                {QStringLiteral("lineCount"), line->property("lineCount").toInt()}});
    return QJsonObject{{QStringLiteral("title"), text(objectProperty(dialog, "titleText"), "text")},
                       {QStringLiteral("message"), text(objectProperty(dialog, "messageText"), "text")},
                       {QStringLiteral("tree"), tree},
                       {QStringLiteral("buttons"), buttons}};
}

}  // namespace

QJsonObject VisibleStateDump::shown(const QQuickItem* contentView) {
    QJsonObject state;
    const QQuickItem* search = itemProperty(itemProperty(contentView, "toolbar"), "searchField");
    state.insert(QStringLiteral("search"),
                 QJsonObject{{QStringLiteral("text"), text(search, "text")}, {QStringLiteral("rect"), rect(search)}});

    const QQuickItem* focusBar = itemProperty(contentView, "focusBar");
    const bool focusShown = focusBar && focusBar->isVisible();
    const QObject* model = objectProperty(contentView, "model");
    const bool folderFocus =
        model && model->property("focusKind").toInt() == static_cast<int>(ScannerModel::FocusKind::Folder);
    state.insert(
        QStringLiteral("focusBar"),
        QJsonObject{{QStringLiteral("shown"), focusShown},
                    {QStringLiteral("description"), focusShown ? text(focusBar, "description") : QString()},
                    {QStringLiteral("path"), focusShown && folderFocus ? text(focusBar, "pathText") : QString()}});

    const QObject* skeleton = objectProperty(contentView, "skeleton");
    state.insert(QStringLiteral("skeleton"), skeleton && skeleton->property("active").toBool());

    const QObject* empty = itemProperty(objectProperty(contentView, "emptyState"), "item");
    state.insert(QStringLiteral("emptyState"),
                 empty ? QJsonValue(QJsonObject{{QStringLiteral("title"), text(empty, "title")},
                                                {QStringLiteral("detail"), text(empty, "detail")},
                                                {QStringLiteral("action"), empty->property("hasAction").toBool()}})
                       : QJsonValue::Null);

    addList(state, itemProperty(contentView, "list"));
    state.insert(QStringLiteral("confirmation"), confirmation(objectProperty(contentView, "confirmation")));
    return state;
}

std::unique_ptr<VisibleStateDump> VisibleStateDump::fromEnvironment(QQuickWindow* window, QQuickItem* contentView) {
    const QString path = qEnvironmentVariable(variable);
    if (path.isEmpty() || !window || !contentView) return nullptr;
    return std::make_unique<VisibleStateDump>(window, contentView, path);
}

VisibleStateDump::VisibleStateDump(QQuickWindow* window, QQuickItem* contentView, QString path)
    : window_(window), contentView_(contentView), path_(std::move(path)) {
    // Frames come in bursts (animations): one look after the burst settles is enough.
    debounce_.setSingleShot(true);
    debounce_.setInterval(60);
    connect(&debounce_, &QTimer::timeout, this, &VisibleStateDump::write);
    // frameSwapped comes from the render thread; the look is taken on this one.
    connect(window, &QQuickWindow::frameSwapped, this, &VisibleStateDump::schedule, Qt::QueuedConnection);
    connect(window, &QWindow::activeChanged, this, &VisibleStateDump::schedule);
    connect(window, &QWindow::visibleChanged, this, &VisibleStateDump::schedule);
    schedule();
}

void VisibleStateDump::schedule() {
    if (!debounce_.isActive()) debounce_.start();
}

void VisibleStateDump::write() {
    if (!window_ || !contentView_) return;
    QJsonObject state = shown(contentView_);
    state.insert(QStringLiteral("window"), QJsonObject{
                                               {QStringLiteral("title"), window_->title()},
                                               {QStringLiteral("visible"), window_->isVisible()},
                                               {QStringLiteral("active"), window_->isActive()},
                                               {QStringLiteral("width"), window_->width()},
                                               {QStringLiteral("height"), window_->height()},
                                           });
    const QByteArray json = QJsonDocument(state).toJson(QJsonDocument::Indented);
    if (json == written_) return;
    // Readers never see half a file: it is written beside the file and renamed over it. It is not synced to
    // disk, as a save would be: it is read on this machine while the window runs, and a sync can hold the
    // window's thread for seconds while other programs write much.
    const QString next = path_ + QStringLiteral(".next");
    QFile file(next);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    const bool whole = file.write(json) == json.size() && file.flush();
    file.close();
    if (!whole || std::rename(QFile::encodeName(next).constData(), QFile::encodeName(path_).constData()) != 0) {
        QFile::remove(next);
        return;
    }
    written_ = json;
}

}  // namespace tovra
