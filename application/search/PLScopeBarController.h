#pragma once
// The scope bar's controller: it fills the search window's scope bar with
// three groups of toggle buttons, keeps the user's choices in the settings and
// turns them into what the searches and the local filter use.
//   - "License:" (several at once): Creative Commons, commercial use,
//     derivative works; turned into the licence list of each request.
//   - "Sort:" (one): relevance, interest or date posted; the request's sort.
//   - "Min. Size:" (one): any, or 480 to 2160 pixels; the local filter's
//     minimum edge length.
// A licence or sort change sends the current search again; a size change
// only filters the results already there. Every change is saved at once, and
// the set-up (awakeFromNib) restores the choices at the next start, moving a
// minimum size stored by an older version to the nearest size offered now.
//
// Made with the search window once its interface resource has loaded; its
// outlets (the scope bar and the search controller) are set before
// awakeFromNib. Main thread only.
#include "components/ScopeBar.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

class PLSearchController;

class PLScopeBarController : public QObject, public platform::ScopeBarDataSource, public platform::ScopeBarDelegate {
    Q_OBJECT
public:
    // Keys of a group record (a QVariantMap in groups()) and of its items.
    static inline const QString GroupLabelKey = QStringLiteral("Label");
    static inline const QString GroupHasSeparatorKey = QStringLiteral("HasSeparator");
    static inline const QString GroupSelectionModeKey = QStringLiteral("SelectionMode");
    static inline const QString GroupItemsKey = QStringLiteral("Items");
    static inline const QString ItemIdentifierKey = QStringLiteral("Identifier");
    static inline const QString ItemNameKey = QStringLiteral("Name");

    // The groups, in display order.
    enum Group { LicenseGroup = 0, SortGroup = 1, MinimumSizeGroup = 2 };

    explicit PLScopeBarController(QObject* parent = nullptr);
    ~PLScopeBarController() override;

    // Restores the choices from the settings, builds the groups and shows
    // them in the scope bar. Saves nothing and sends no search.
    void awakeFromNib();

    // ScopeBarDataSource, read from groups().
    int numberOfGroups(platform::ScopeBar* scopeBar) override;
    QStringList itemIdentifiersForGroup(platform::ScopeBar* scopeBar, int group) override;
    QString labelForGroup(platform::ScopeBar* scopeBar, int group) override;
    QString titleOfItem(platform::ScopeBar* scopeBar, const QString& identifier, int group) override;
    int selectionModeForGroup(platform::ScopeBar* scopeBar, int group) override;
    bool showsSeparatorBeforeGroup(platform::ScopeBar* scopeBar, int group) override;

    // ScopeBarDelegate: every change, the user's and the program's; ignored
    // until the set-up has finished.
    void didChangeSelection(platform::ScopeBar* scopeBar, bool selected, const QString& identifier, int group) override;

    // Sets or removes the licence list of searchOptions from the three flags.
    void updateSearchOptionsForNewLicenseSelection();
    // The licence lists (licence identifiers joined by ",").
    static QString licensesRequiringCreativeCommons();
    static QString licensesAllowingCommercialUse();
    static QString licensesAllowingDerivativeWork();
    static QString licensesAllowingCommercialUseAndDerivativeWork();

    // Writes the five settings from the current choices.
    void savePreferences();

    // What window restoration keeps of this object.
    static QStringList restorableStateKeyPaths();

    // Fields, in declared order.
    bool licenseRequiresCreativeCommons() const { return licenseRequiresCreativeCommons_; }
    void setLicenseRequiresCreativeCommons(bool on) { licenseRequiresCreativeCommons_ = on; }
    bool licenseAllowsCommercialUse() const { return licenseAllowsCommercialUse_; }
    void setLicenseAllowsCommercialUse(bool on) { licenseAllowsCommercialUse_ = on; }
    bool licenseAllowsDerivatives() const { return licenseAllowsDerivatives_; }
    void setLicenseAllowsDerivatives(bool on) { licenseAllowsDerivatives_ = on; }
    bool scopeBarHasBeenSetUp() const { return scopeBarHasBeenSetUp_; }
    void setScopeBarHasBeenSetUp(bool setUp) { scopeBarHasBeenSetUp_ = setUp; }
    platform::ScopeBar* scopeBar() const { return scopeBar_; }
    void setScopeBar(platform::ScopeBar* scopeBar) { scopeBar_ = scopeBar; }
    // The options this controller adds to every search request: the sort
    // field (QMPhotoSearchSortField) and the licence list
    // (QMPhotoSearchLicense), each only when chosen.
    QVariantMap searchOptions() const { return searchOptions_; }
    void setSearchOptions(const QVariantMap& options) { searchOptions_ = options; }
    PLSearchController* searchController() const;
    void setSearchController(PLSearchController* controller);
    // The local filter's minimum edge in pixels; 0 means any size.
    qint64 minimumEdgeLength() const { return minimumEdgeLength_; }
    void setMinimumEdgeLength(qint64 length) { minimumEdgeLength_ = length; }
    QVariantList groups() const { return groups_; }
    void setGroups(const QVariantList& groups) { groups_ = groups; }

private:
    QVariantMap group(int index) const;
    static QVariantList makeGroups();

    bool licenseRequiresCreativeCommons_ = false;
    bool licenseAllowsCommercialUse_ = false;
    bool licenseAllowsDerivatives_ = false;
    bool scopeBarHasBeenSetUp_ = false;
    QPointer<platform::ScopeBar> scopeBar_;
    QVariantMap searchOptions_;
    QPointer<PLSearchController> searchController_;
    qint64 minimumEdgeLength_ = 0;
    QVariantList groups_;
};
