#pragma once
// A search field: a line edit for a search term that keeps its own list of
// recent searches, as the toolbar's search field of a search window does.
//
// Return with a non-empty text puts that text at the front of the recent
// searches (once: an equal entry further down is dropped) before the field's
// action is sent; the list holds at most maximumRecents entries. The
// magnifier at the field's start opens a menu of the recent searches (picking
// one puts it into the field and sends the action again, as Return does) with
// a command that clears them. With an autosave name the list is kept in the
// user defaults under "SearchField Recents <name>" and read back when the
// name is set, so it outlives the program. The class is known to every nib
// as "SearchField". It has a clear button from the moment it has first been
// on screen. Main thread only.
#include <QLineEdit>
#include <QString>
#include <QStringList>

class QAction;
class QMenu;

namespace platform {

class SearchField : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(QStringList recentSearches READ recentSearches WRITE setRecentSearches NOTIFY recentSearchesChanged)
    Q_PROPERTY(QString recentsAutosaveName READ recentsAutosaveName WRITE setRecentsAutosaveName)
    Q_PROPERTY(int maximumRecents READ maximumRecents WRITE setMaximumRecents)
    // What a search field's sender answers (performSearch reads it).
    Q_PROPERTY(QString stringValue READ text WRITE setText)

public:
    explicit SearchField(QWidget* parent = nullptr);
    ~SearchField() override;

    QStringList recentSearches() const { return recentSearches_; }
    // Empty entries and repeats are dropped; the list is cut to maximumRecents.
    void setRecentSearches(const QStringList& searches);
    QString recentsAutosaveName() const { return autosaveName_; }
    void setRecentsAutosaveName(const QString& name);
    int maximumRecents() const { return maximumRecents_; }
    void setMaximumRecents(int maximum);

    // The menu of recent searches as it is shown now (tests, tools).
    QMenu* recentsMenu();

Q_SIGNALS:
    void recentSearchesChanged(const QStringList& recentSearches);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void noteSearch(const QString& text);
    void rebuildRecentsMenu();
    void store() const;
    void nameIconButtons();
    QString defaultsKey() const;

    QStringList recentSearches_;
    QString autosaveName_;
    int maximumRecents_ = 10;
    QAction* magnifier_ = nullptr;
    QMenu* menu_ = nullptr;
    bool clearButtonMade_ = false;
};

} // namespace platform
