#pragma once

#include <QLatin1StringView>

// The statements of the hold workflow. Their fixed texts stay as the product has
// always sent them (the literal '3/15/20' included); every value goes in as a
// bound parameter at a '?'. Dates bind as QDate, UIDs and positions as text.
namespace kv::hold {

// The salon selector's list. No parameters.
inline constexpr QLatin1StringView kSalonListSql{"SELECT * FROM Salon  order by salonid, salonname"};

// Hold candidates of a salon. Parameters: the chosen date, the salon UID.
inline constexpr QLatin1StringView kHoldCandidatesSql{
    "SELECT *, [Client_TanServices.SalonUID] AS SalonUID FROM qryClientPackagesReport where "
    "[client_general.deleted] = 0 and [client_tanservices.deleted] = 0 and ( expirationdate >= ?)and "
    "(unitsleft > 0 or type ='UNLIMITED' or resetnext > '3/15/20') and [client_general.salonuid] = ? "
    "order by lastname asc, firstname asc "};

// Puts one client on hold. Parameters: the hold start date, the client UID.
inline constexpr QLatin1StringView kPlaceHoldSql{
    "update client_general set fhaccount =1,fhstart=?, fhfeestatus =1 where clientuid =?"};

// Clients of a salon on hold since a date. Parameters: the date, the salon UID.
inline constexpr QLatin1StringView kHeldClientsSql{
    "SELECT * from client_general where fhaccount =1 and fhstart >=? and deleted = 0 and salonuid=? "
    "order by lastname asc, firstname asc "};

// A held client's packages that releasing the hold extends. Parameter: the client UID.
inline constexpr QLatin1StringView kClientPackagesSql{
    "select * from Client_tanServices where clientid = ? and deleted = 0  and ( expirationdate >= '3/15/20' "
    ")and "
    "(unitsleft > 0 or type ='UNLIMITED') "};

// Moves one package's expiration date. Parameters: the new date, the package's position.
inline constexpr QLatin1StringView kExtendPackageSql{
    "update Client_tanservices set expirationdate =? where position =?"};

// Takes one client off hold. Parameter: the client UID.
inline constexpr QLatin1StringView kReleaseHoldSql{
    "update Client_general set fhstart =null, fhaccount=0, fhfeestatus =0 where clientuid =?"};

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

} // namespace kv::hold
