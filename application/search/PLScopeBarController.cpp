/*
 * Supplies the scope bar with its groups and turns the user's choices into search options, a
 * minimum edge length and stored settings. awakeFromNib() has to run first: it reads the settings,
 * builds groups_ and then lets the bar load and select its items through the data-source methods.
 * From then on didChangeSelection() takes each report, updates the state, calls the search
 * controller and saves. License and sort choices go into searchOptions_ and refresh the search,
 * while the size is kept apart and goes through filterSearch().
 */
#include "search/PLScopeBarController.h"

#include "search/PLSearchController.h"

#include "foundation/UserDefaults.h"
#include "quellmark/QMSearchOptions.h"

namespace {

// Names of stored settings; after a rename, a choice saved under the old name would no longer be
// found.
const QString CreativeCommonsKey = QStringLiteral("PLScopeLicenseCreativeCommonsPrefKey");
const QString CommercialUseKey = QStringLiteral("PLScopeLicenseCommercialUsePrefKey");
const QString DerivativeWorksKey = QStringLiteral("PLScopeLicenseDerivativeWorksPrefKey");
const QString SearchFieldKey = QStringLiteral("PLScopeSearchFieldPrefKey");
const QString MinimumSizeKey = QStringLiteral("PLScopeMinimumSizePrefKey");

// Identifiers that makeGroups() hands to the bar and didChangeSelection() compares again. The size
// group has no such constants: its identifiers are the numbers themselves.
const QString CreativeCommonsItem = QStringLiteral("PLLicenseItemCreativeCommons");
const QString CommercialUseItem = QStringLiteral("PLLicenseItemAllowCommercialUse");
const QString DerivativesItem = QStringLiteral("PLLicenseItemAllowDerivatives");

const QString RelevanceItem = QStringLiteral("PLSortFieldRelevance");
const QString InterestingnessItem = QStringLiteral("PLSortFieldInterestingness");
const QString DatePostedItem = QStringLiteral("PLSortFieldDatePosted");

// The sizes of the size group beyond "Any", in pixels.
constexpr int MinimumSizes[] = {480, 720, 1080, 1800, 2160};

// A size that an older version offered, moved to the one offered now; 0 when
// the size stays as it is.
qint64 migratedMinimumSize(qint64 size)
{
    // A stored 1440 becomes 1080, and 800 goes down to 720. No result is itself an old size, so a
    // second run changes nothing.
    switch (size) {
    case 400: return 480;
    case 800: return 720;
    case 1000:
    case 1440:
    case 1500: return 1080;
    default: return 0;
    }
}

QVariantMap item(const QString& identifier, const QString& name)
{
    return {{PLScopeBarController::ItemIdentifierKey, identifier}, {PLScopeBarController::ItemNameKey, name}};
}

} // namespace

PLScopeBarController::PLScopeBarController(QObject* parent)
    : QObject(parent)
{
}

PLScopeBarController::~PLScopeBarController() = default;

PLSearchController* PLScopeBarController::searchController() const
{
    return searchController_;
}

// Null is allowed: didChangeSelection() checks before each call and saves the choice either way.
void PLScopeBarController::setSearchController(PLSearchController* controller)
{
    searchController_ = controller;
}

// A group's place in this list is the index the bar passes back, so the order must agree with
// LicenseGroup, SortGroup and MinimumSizeGroup.
QVariantList PLScopeBarController::makeGroups()
{
    // "Any" has the identifier "0", which reads back as a minimum edge length of 0; the size 1080
    // gets the identifier "1080" and the name "1080px".
    QVariantList sizes{item(QStringLiteral("0"), QStringLiteral("Any"))};
    for (int size : MinimumSizes)
        sizes.append(item(QString::asprintf("%d", size), QString::asprintf("%dpx", size)));

    // Labels and names are shown as they stand, not translated.
    return {
        QVariantMap{{GroupLabelKey, QStringLiteral("License:")},
                    {GroupHasSeparatorKey, false},
                    {GroupSelectionModeKey, int(platform::ScopeBar::MultipleSelection)},
                    {GroupItemsKey, QVariantList{item(CreativeCommonsItem, QStringLiteral("Creative Commons")),
                                                 item(CommercialUseItem, QStringLiteral("Commercial Use")),
                                                 item(DerivativesItem, QStringLiteral("Derivative Works"))}}},
        QVariantMap{{GroupLabelKey, QStringLiteral("Sort:")},
                    {GroupHasSeparatorKey, true},
                    {GroupSelectionModeKey, int(platform::ScopeBar::RadioSelection)},
                    {GroupItemsKey, QVariantList{item(RelevanceItem, QStringLiteral("Relevance")),
                                                 item(InterestingnessItem, QStringLiteral("Interest")),
                                                 item(DatePostedItem, QStringLiteral("Date"))}}},
        QVariantMap{{GroupLabelKey, QStringLiteral("Min. Size:")},
                    {GroupHasSeparatorKey, true},
                    {GroupSelectionModeKey, int(platform::ScopeBar::RadioSelection)},
                    {GroupItemsKey, sizes}},
    };
}

void PLScopeBarController::awakeFromNib()
{
    platform::UserDefaults* defaults = platform::UserDefaults::standardUserDefaults();
    minimumEdgeLength_ = 0;
    // Emptied first because the sort field below is inserted only when one is stored; an earlier
    // one would otherwise remain.
    searchOptions_.clear();
    groups_.clear();

    // Has to run before the size is read below, so that an old value is already replaced by one
    // that an item offers.
    if (const qint64 migrated = migratedMinimumSize(defaults->integerForKey(MinimumSizeKey)))
        defaults->setInteger(migrated, MinimumSizeKey);

    licenseRequiresCreativeCommons_ = defaults->boolForKey(CreativeCommonsKey);
    licenseAllowsCommercialUse_ = defaults->boolForKey(CommercialUseKey);
    licenseAllowsDerivatives_ = defaults->boolForKey(DerivativeWorksKey);
    minimumEdgeLength_ = defaults->integerForKey(MinimumSizeKey);
    if (const QVariant sortField = defaults->objectForKey(SearchFieldKey); sortField.isValid())
        searchOptions_.insert(QMPhotoSearchSortField, sortField);
    // Only the three flags are stored; the license list is derived from them, here and after each
    // change.
    updateSearchOptionsForNewLicenseSelection();
    // Filled before reloadData(), since the data-source methods answer from groups_.
    groups_ = makeGroups();

    // Without a bar the settings have still been read, so the search options hold either way.
    if (scopeBar_) {
        scopeBar_->setDelegate(this);
        scopeBar_->setDataSource(this);
        scopeBar_->reloadData();

        // The bar reports these selections too; they are ignored, as the
        // set-up has not finished.
        scopeBar_->setSelected(licenseRequiresCreativeCommons_, CreativeCommonsItem, LicenseGroup);
        scopeBar_->setSelected(licenseAllowsCommercialUse_, CommercialUseItem, LicenseGroup);
        scopeBar_->setSelected(licenseAllowsDerivatives_, DerivativesItem, LicenseGroup);

        const QString sortField = searchOptions_.value(QMPhotoSearchSortField).toString();
        // A missing or unknown sort field shows as Date. This affects the display only:
        // searchOptions_ is not given a sort field here.
        const QString sortItem = sortField == QMPhotoSearchSortFieldRelevance         ? RelevanceItem
                                 : sortField == QMPhotoSearchSortFieldInterestingness ? InterestingnessItem
                                                                                      : DatePostedItem;
        scopeBar_->setSelected(true, sortItem, SortGroup);

        // A stored size that no item offers (one the migration does not
        // know) filters all the same; no item shows it.
        const QString sizeItem = QString::asprintf("%lld", static_cast<long long>(minimumEdgeLength_));
        if (itemIdentifiersForGroup(scopeBar_, MinimumSizeGroup).contains(sizeItem))
            scopeBar_->setSelected(true, sizeItem, MinimumSizeGroup);
    }
    // Stays last: set earlier, the selections above could each start a search and write the
    // settings, and the Date fallback would be saved as if the user had chosen it.
    scopeBarHasBeenSetUp_ = true;
}

QVariantMap PLScopeBarController::group(int index) const
{
    // An index out of range gives an empty map, from which the callers read an empty list, an
    // empty string, 0 or false, so they need no range check of their own.
    return index >= 0 && index < groups_.size() ? groups_.at(index).toMap() : QVariantMap();
}

int PLScopeBarController::numberOfGroups(platform::ScopeBar*)
{
    // Reads 0 until awakeFromNib() has built the groups.
    return int(groups_.size());
}

QStringList PLScopeBarController::itemIdentifiersForGroup(platform::ScopeBar*, int index)
{
    QStringList identifiers;
    for (const QVariant& entry : group(index).value(GroupItemsKey).toList())
        identifiers.append(entry.toMap().value(ItemIdentifierKey).toString());
    return identifiers;
}

QString PLScopeBarController::labelForGroup(platform::ScopeBar*, int index)
{
    return group(index).value(GroupLabelKey).toString();
}

QString PLScopeBarController::titleOfItem(platform::ScopeBar*, const QString& identifier, int index)
{
    // Searches one group only, so an identifier needs to be unique just within its group; an
    // unknown one gives an empty string.
    for (const QVariant& entry : group(index).value(GroupItemsKey).toList()) {
        const QVariantMap record = entry.toMap();
        if (record.value(ItemIdentifierKey).toString() == identifier)
            return record.value(ItemNameKey).toString();
    }
    return QString();
}

int PLScopeBarController::selectionModeForGroup(platform::ScopeBar*, int index)
{
    return group(index).value(GroupSelectionModeKey).toInt();
}

bool PLScopeBarController::showsSeparatorBeforeGroup(platform::ScopeBar*, int index)
{
    return group(index).value(GroupHasSeparatorKey).toBool();
}

void PLScopeBarController::didChangeSelection(platform::ScopeBar*, bool selected, const QString& identifier, int index)
{
    if (!scopeBarHasBeenSetUp_)
        return;
    switch (index) {
    case MinimumSizeGroup:
        // The identifier is the number itself: "720" gives 720, and the "0" of "Any" lifts the
        // limit.
        minimumEdgeLength_ = identifier.toInt();
        if (searchController_)
            searchController_->filterSearch();
        break;
    case SortGroup: {
        // A radio group reports only the item that becomes selected.
        const QString field = identifier == RelevanceItem         ? QMPhotoSearchSortFieldRelevance
                              : identifier == InterestingnessItem ? QMPhotoSearchSortFieldInterestingness
                              : identifier == DatePostedItem      ? QMPhotoSearchSortFieldDatePosted
                                                                  : QString();
        // An identifier outside the three items leaves field null and the earlier sort option in
        // place.
        if (!field.isNull())
            searchOptions_.insert(QMPhotoSearchSortField, field);
        if (searchController_)
            searchController_->refreshSearchMaintainingScrollPosition(false);
        break;
    }
    case LicenseGroup:
        if (identifier == CreativeCommonsItem)
            licenseRequiresCreativeCommons_ = selected;
        else if (identifier == CommercialUseItem)
            licenseAllowsCommercialUse_ = selected;
        else if (identifier == DerivativesItem)
            licenseAllowsDerivatives_ = selected;
        // Comes after the flag is set and before the refresh; otherwise the search would still run
        // with the old license list.
        updateSearchOptionsForNewLicenseSelection();
        if (searchController_)
            searchController_->refreshSearchMaintainingScrollPosition(false);
        break;
    default:
        break;
    }
    // Writes all the settings after a change in any group, not only the one that changed.
    savePreferences();
}

void PLScopeBarController::updateSearchOptionsForNewLicenseSelection()
{
    // The first row that matches wins: Creative Commons alone counts only
    // while neither of the other two is on.
    QString licenses;
    // The pair must be tested first. With both flags on, either single test would match too and
    // give a wider list, such as 7,4,6,5, which includes the no-derivatives license 6.
    if (licenseAllowsCommercialUse_ && licenseAllowsDerivatives_)
        licenses = licensesAllowingCommercialUseAndDerivativeWork();
    else if (licenseAllowsCommercialUse_)
        licenses = licensesAllowingCommercialUse();
    else if (licenseAllowsDerivatives_)
        licenses = licensesAllowingDerivativeWork();
    else if (licenseRequiresCreativeCommons_)
        licenses = licensesRequiringCreativeCommons();

    // licenses is null only when all three flags are off. The option is then removed, not set to
    // an empty text, so the search options carry no license entry.
    if (licenses.isNull())
        searchOptions_.remove(QMPhotoSearchLicense);
    else
        searchOptions_.insert(QMPhotoSearchLicense, licenses);
}

// Licence identifiers: 1 CC BY-NC-SA, 2 CC BY-NC, 3 CC BY-NC-ND, 4 CC BY,
// 5 CC BY-SA, 6 CC BY-ND, 7 no known restrictions.
QString PLScopeBarController::licensesRequiringCreativeCommons() { return QStringLiteral("1,2,3,4,5,6"); }
// The identifiers whose license has no NC part, and 7.
QString PLScopeBarController::licensesAllowingCommercialUse() { return QStringLiteral("7,4,6,5"); }
// The identifiers whose license has no ND part, and 7; so 3 and 6 are left out.
QString PLScopeBarController::licensesAllowingDerivativeWork() { return QStringLiteral("7,4,5,2,1"); }
// Exactly the identifiers found in both lists above, so a change to either of them has to be
// carried over here.
QString PLScopeBarController::licensesAllowingCommercialUseAndDerivativeWork() { return QStringLiteral("7,4,5"); }

void PLScopeBarController::savePreferences()
{
    platform::UserDefaults* defaults = platform::UserDefaults::standardUserDefaults();
    defaults->setBool(licenseRequiresCreativeCommons_, CreativeCommonsKey);
    defaults->setBool(licenseAllowsCommercialUse_, CommercialUseKey);
    defaults->setBool(licenseAllowsDerivatives_, DerivativeWorksKey);
    // With no sort field the stored one is removed, so the next start finds none and again leaves
    // the option out.
    if (const QVariant sortField = searchOptions_.value(QMPhotoSearchSortField); sortField.isValid())
        defaults->setObject(sortField, SearchFieldKey);
    else
        defaults->removeObjectForKey(SearchFieldKey);
    defaults->setInteger(minimumEdgeLength_, MinimumSizeKey);
}

// The key path is plain text, so the compiler will not notice if the property it names is renamed.
// The flags and the size are not listed; they come back from the settings in awakeFromNib().
QStringList PLScopeBarController::restorableStateKeyPaths()
{
    return {QStringLiteral("searchOptions")};
}
