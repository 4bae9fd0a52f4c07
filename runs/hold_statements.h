#pragma once

#include <QLatin1StringView>

// The statements of the hold workflow. Their fixed texts stay as the product has
// always sent them, except that the day a hold is measured from is now a value
// (the chosen date on the first tab, the client's own hold start in a release)
// where the fixed date '3/15/20' stood, so that a package that had expired
// before the hold began is neither listed nor revived. Every value goes in as
// a bound parameter at a '?'. Dates bind as QDate; keys bind exactly as they
// were read.
namespace kv::hold {

// The salon selector's list. No parameters.
inline constexpr QLatin1StringView kSalonListSql{"SELECT * FROM Salon  order by salonid, salonname"};

// Hold candidates of a salon. Parameters: the chosen date, the chosen date
// again (a package whose next reset comes after it is active), the salon UID.
inline constexpr QLatin1StringView kHoldCandidatesSql{
    "SELECT *, [Client_TanServices.SalonUID] AS SalonUID FROM qryClientPackagesReport where "
    "[client_general.deleted] = 0 and [client_tanservices.deleted] = 0 and ( expirationdate >= ?)and "
    "(unitsleft > 0 or type ='UNLIMITED' or resetnext > ?) and [client_general.salonuid] = ? "
    "order by lastname asc, firstname asc, clientuid asc "};

// The clients of a salon that are on hold already, so that the candidate list
// can say so before anything is saved. Parameter: the salon UID.
inline constexpr QLatin1StringView kSalonHeldClientsSql{
    "select clientuid, fhstart from client_general where fhaccount =1 and salonuid =?"};

// One client's hold columns as they stand. Parameter: the client UID.
inline constexpr QLatin1StringView kClientHoldSql{
    "select fhaccount, fhstart, fhfeestatus from client_general where clientuid =?"};

// Puts one client on hold, only while that client is not on hold already: a
// hold that runs keeps its start. Parameters: the hold start date, the client UID.
inline constexpr QLatin1StringView kPlaceHoldSql{
    "update client_general set fhaccount =1,fhstart=?, fhfeestatus =1 where clientuid =? and "
    "(fhaccount <>1 or fhaccount is null)"};

// Clients of a salon on hold since a date. Parameters: the date, the salon UID.
inline constexpr QLatin1StringView kHeldClientsSql{
    "SELECT * from client_general where fhaccount =1 and fhstart >=? and deleted = 0 and salonuid=? "
    "order by lastname asc, firstname asc, clientuid asc "};

// A held client's packages that releasing the hold extends: those still valid
// on the day the hold began. Parameters: the client UID, the hold start.
inline constexpr QLatin1StringView kClientPackagesSql{
    "select * from Client_tanServices where clientid = ? and deleted = 0  and ( expirationdate >= ? )and "
    "(unitsleft > 0 or type ='UNLIMITED') "};

// The packages that releasing the holds of a salon's clients on hold since a
// date could extend, read with the list in one request: those still valid on
// the list's date (each client's own hold start is applied by the reader).
// Parameters: the date, the salon UID, the date again.
inline constexpr QLatin1StringView kHeldClientsPackagesSql{
    "select t.position, t.clientid, t.expirationdate, t.Groups, t.subGroups, t.Item, t.Subitem, t.unitsleft, "
    "t.type from "
    "Client_tanServices t inner join client_general g on t.clientid = g.clientuid where "
    "g.fhaccount =1 and g.fhstart >=? and g.deleted = 0 and g.salonuid=? and t.deleted = 0  and "
    "( t.expirationdate >= ? )and (t.unitsleft > 0 or t.type ='UNLIMITED') "};

// The positions of a held client's packages that a release extends, with
// their dates as stored, read inside the release, so that a package that came
// to qualify after the list was read is noticed and the record keeps each date
// exactly as it was. Parameters: the client UID, the hold start.
inline constexpr QLatin1StringView kClientPackagePositionsSql{
    "select position, expirationdate, unitsleft, type from Client_tanServices where clientid = ? and deleted = 0  "
    "and ( expirationdate >= ? )and (unitsleft > 0 or type ='UNLIMITED') "};

// Moves one package's expiration date, only while it is still the date that
// was read: a package changed meanwhile changes no row. Parameters: the new
// date, the package's position, the date read.
inline constexpr QLatin1StringView kExtendReadPackageSql{
    "update Client_tanservices set expirationdate =? where position =? and expirationdate =?"};

// Takes one client off hold only while that client is still on hold since the
// given day, so that a release that already happened (a second Save, another
// workstation) changes nothing. Run first, inside the release's transaction; it
// changes one row or none. The start is matched by its day (a stored time of
// day does not matter). Parameters: the client UID, the hold start date, the
// day after it.
inline constexpr QLatin1StringView kReleaseHeldClientSql{
    "update Client_general set fhstart =null, fhaccount=0, fhfeestatus =0 where clientuid =? and fhaccount "
    "=1 "
    "and fhstart >=? and fhstart <?"};

// The hold columns of several clients as stored, read in one statement (a
// run's write-ahead). Parameters: the client UIDs, one per marker put at %1.
inline constexpr QLatin1StringView kHoldColumnsOfClientsSql{
    "select clientuid, fhaccount, fhstart, fhfeestatus from client_general where clientuid in (%1)"};

// The dates of several clients' packages as stored, read in one statement (a
// release's write-ahead). Parameters: the client UIDs, one per marker at %1.
inline constexpr QLatin1StringView kPackageDatesOfClientsSql{
    "select position, expirationdate from Client_tanServices where clientid in (%1)"};

// What an undo reads ahead of a batch of clients, in one request: their hold
// columns and salons, and the dates of the packages their entries name.
// Parameters: the client UIDs / the package positions, one per marker at %1.
inline constexpr QLatin1StringView kClientRowsSql{
    "select clientuid, fhaccount, fhstart, fhfeestatus, salonuid from client_general where clientuid in (%1)"};
inline constexpr QLatin1StringView kPackageDatesSql{
    "select position, expirationdate from Client_tanServices where position in (%1)"};

// An undo puts back what a run wrote. Each write is guarded by the value read
// ahead of its batch, so that a change another workstation commits in between
// is not overwritten (the client's transaction then fails as a whole).
// Parameters: the restored fhaccount, fhstart and fhfeestatus, the client UID,
// and the current fhaccount, fhfeestatus and (not for the second) fhstart.
inline constexpr QLatin1StringView kRestoreHoldSql{
    "update client_general set fhaccount =?, fhstart =?, fhfeestatus =? where clientuid =? and fhaccount =? "
    "and fhfeestatus =? and fhstart =?"};
inline constexpr QLatin1StringView kRestoreHoldFromNullStartSql{
    "update client_general set fhaccount =?, fhstart =?, fhfeestatus =? where clientuid =? and fhaccount =? "
    "and fhfeestatus =? and fhstart is null"};
// Parameters: the restored date, the package's position, the current date.
inline constexpr QLatin1StringView kRestoreExpirationSql{
    "update Client_tanservices set expirationdate =? where position =? and expirationdate =?"};

} // namespace kv::hold
