/*
 * Holds the fixed catalogue as compile-time tables: the connection names, every command with its
 * connection and whether it returns rows, and SQL texts for a handful of commands. The two
 * accessors hand out the whole arrays by reference, and their sizes are pinned to the counts in
 * the header by static_asserts. catalogueCommandText is the only lookup: a linear search by
 * command name alone over the small text table, which gives an empty view for any name it does not
 * hold.
 */
#include "db/catalogue_commands.h"

namespace kv {

namespace {

// Passed as the third field of an entry, this sets returnsRows to false; entries that omit it keep
// the struct's default of true.
constexpr bool kAction = false;

// std::to_array deduces the size from the list, so adding or removing a name changes the array
// type, and the accessor's return type then fails to match.
constexpr auto kConnections = std::to_array<std::string_view>({
    "KVSalonInfo",
    "KVClient",
    "KVProgram",
    "KVTanservices",
    "KVProducts",
    "KVHistory",
    "KVRegister",
    "KVCertificates",
    "KVEmployee",
    "KVLocal",
    "KVComputer",
    "KVCommission",
    "KVAppointments",
    "KVFPrints",
    "KVPictures",
    "KVTracer",
    "KVClient_ServerSide",
});
// Any change to the name list must be matched by kCatalogueConnectionCount in the header, or the
// build stops here.
static_assert(kConnections.size() == kCatalogueConnectionCount);

// Entries are grouped by connection in the same order as kConnections. The groups hold 22, 14, 4,
// 19, 20, 4, 14, 2, 31, 2, 2, 4, 2, 1, 2, 1 and 1 commands, which sum to 145. Fifteen entries
// carry kAction.
constexpr auto kCommands = std::to_array<CatalogueCommand>({
    {"KVSalonInfo", "BedsTable"},
    {"KVSalonInfo", "sqlBedID"},
    {"KVSalonInfo", "list_bed_Type"},
    {"KVSalonInfo", "List_facial_type"},
    {"KVSalonInfo", "list_lamp_type"},
    {"KVSalonInfo", "list_no_of_lamps"},
    {"KVSalonInfo", "roomCount"},
    {"KVSalonInfo", "GeneralSQL"},
    {"KVSalonInfo", "SalonInfo"},
    {"KVSalonInfo", "SalonContact"},
    {"KVSalonInfo", "UpdateSalon", kAction},
    {"KVSalonInfo", "SalonUID"},
    {"KVSalonInfo", "Appt"},
    {"KVSalonInfo", "SalonHours"},
    {"KVSalonInfo", "RoomUIDs"},
    {"KVSalonInfo", "SalonMemo"},
    {"KVSalonInfo", "NeedMaint"},
    {"KVSalonInfo", "sqlSalon"},
    {"KVSalonInfo", "SalonListBox"},
    {"KVSalonInfo", "Business"},
    {"KVSalonInfo", "rptSalonInfo"},
    {"KVSalonInfo", "Command1"},

    {"KVClient", "ClientAddress"},
    {"KVClient", "ClientGeneral"},
    {"KVClient", "ClientEmail"},
    {"KVClient", "ClientEmployee"},
    {"KVClient", "ClientPhones"},
    {"KVClient", "client_add", kAction},
    {"KVClient", "Clients"},
    {"KVClient", "ClientTanPackages"},
    {"KVClient", "FindClientID"},
    {"KVClient", "ClientList"},
    {"KVClient", "ClientInfo"},
    {"KVClient", "NewClients"},
    {"KVClient", "ClientListID"},
    {"KVClient", "ClientZips"},

    {"KVProgram", "ReadList"},
    {"KVProgram", "UpdateList", kAction},
    {"KVProgram", "Options"},
    {"KVProgram", "PreMaint"},

    {"KVTanservices", "TanServicesGeneral"},
    {"KVTanservices", "TanServicesCharges"},
    {"KVTanservices", "TanServicesTimes"},
    {"KVTanservices", "TanServicesMemos"},
    {"KVTanservices", "TanServicesRegister"},
    {"KVTanservices", "TanServices_update", kAction},
    {"KVTanservices", "TanServicesItems"},
    {"KVTanservices", "TanServiceSubGroups"},
    {"KVTanservices", "TanServicesSubItems"},
    {"KVTanservices", "TanServices_DontDisplay"},
    {"KVTanservices", "TanServicesDiscount"},
    {"KVTanservices", "TanServicesPrices"},
    {"KVTanservices", "TanServicesCommissions"},
    {"KVTanservices", "TanServicesCombos"},
    {"KVTanservices", "TanServiceListBox"},
    {"KVTanservices", "TanServiceLoadList"},
    {"KVTanservices", "rptTanService"},
    {"KVTanservices", "HairServices"},
    {"KVTanservices", "HairServiceSubSub"},

    {"KVProducts", "ProductGeneral"},
    {"KVProducts", "Product_Update"},
    {"KVProducts", "Product"},
    {"KVProducts", "Discount"},
    {"KVProducts", "Info"},
    {"KVProducts", "Inventory"},
    {"KVProducts", "ViewAll"},
    {"KVProducts", "FillCombo"},
    {"KVProducts", "Cost"},
    {"KVProducts", "Temp"},
    {"KVProducts", "Addnew"},
    {"KVProducts", "Template"},
    {"KVProducts", "Product_DontDisplay"},
    {"KVProducts", "ProductSubItems"},
    {"KVProducts", "ProductItems"},
    {"KVProducts", "ProductSubGroups"},
    {"KVProducts", "ProductPrices"},
    {"KVProducts", "ProductCombos"},
    {"KVProducts", "ProductlistBox"},
    {"KVProducts", "ProductLoadList"},

    {"KVHistory", "HistorySelect"},
    {"KVHistory", "HistoryUpdate", kAction},
    {"KVHistory", "History"},
    {"KVHistory", "rptHistory"},

    {"KVRegister", "RegisterUpdate", kAction},
    {"KVRegister", "RegisterSelect"},
    {"KVRegister", "PaymentsSelect"},
    {"KVRegister", "MasterEditReg"},
    {"KVRegister", "Tax"},
    {"KVRegister", "Payment"},
    {"KVRegister", "DollarKey"},
    {"KVRegister", "Transaction"},
    {"KVRegister", "PaymentType"},
    {"KVRegister", "sqlReport2"},
    {"KVRegister", "DailyActivity"},
    {"KVRegister", "sql_ItemSold"},
    {"KVRegister", "RptSalesTax"},
    {"KVRegister", "rptRegister"},

    {"KVCertificates", "CertificatesUpdate", kAction},
    {"KVCertificates", "CertificatesSelect"},

    {"KVEmployee", "EmployeeHours"},
    {"KVEmployee", "EmpUpdate", kAction},
    {"KVEmployee", "Availability", kAction},
    {"KVEmployee", "EmpGeneral"},
    {"KVEmployee", "EmpEmergency"},
    {"KVEmployee", "EmpEmail"},
    {"KVEmployee", "EmpAddress"},
    {"KVEmployee", "EmpPhone"},
    {"KVEmployee", "EmpPersonal"},
    {"KVEmployee", "EmpLicense"},
    {"KVEmployee", "EmpType"},
    {"KVEmployee", "EmpMemo"},
    {"KVEmployee", "EmpNew"},
    {"KVEmployee", "EmpCommission"},
    {"KVEmployee", "EmpSecurity"},
    {"KVEmployee", "EmpAddSecurity"},
    {"KVEmployee", "EmpPassword"},
    {"KVEmployee", "Task", kAction},
    {"KVEmployee", "LoadTask"},
    {"KVEmployee", "Daily"},
    {"KVEmployee", "Weekly"},
    {"KVEmployee", "Monthly"},
    {"KVEmployee", "FillList"},
    {"KVEmployee", "LoadEmployee"},
    {"KVEmployee", "UpdateTask", kAction},
    {"KVEmployee", "ViewTask"},
    {"KVEmployee", "TaskNumber"},
    {"KVEmployee", "EmpTimeCard"},
    {"KVEmployee", "EmpList"},
    {"KVEmployee", "LogIn"},
    {"KVEmployee", "EmpUIDs"},

    {"KVLocal", "LocPrint"},
    {"KVLocal", "UpdatePrint"},

    {"KVComputer", "CompOption"},
    {"KVComputer", "UpdateOption", kAction},

    {"KVCommission", "UpdateComm", kAction},
    {"KVCommission", "ReadComm"},
    {"KVCommission", "CommGeneral"},
    {"KVCommission", "DistinctComm", kAction},

    {"KVAppointments", "TanAppts"},
    {"KVAppointments", "MakeAppt", kAction},

    {"KVFPrints", "FindClientPrint"},

    {"KVPictures", "GetPictures"},
    {"KVPictures", "UpdatePictures"},

    {"KVTracer", "Tracer"},

    {"KVClient_ServerSide", "GetClients"},
});
// Adding or removing a command means changing kCatalogueCommandCount as well; the array's deduced
// size must equal it.
static_assert(kCommands.size() == kCatalogueCommandCount);

// A pairing of a command name with its SQL, keyed by the name alone and not by the connection.
struct CommandText {
    std::string_view command;
    std::string_view text;
};

// The commands behind the ten recordsets the program uses. ClientInfo and
// FindClientID repeat the texts of ClientAddress and ClientGeneral, and Clients
// reads Client_Medications: that is how the catalogue has them.
constexpr auto kUsedCommandTexts = std::to_array<CommandText>({
    {"SalonInfo", "SELECT ApplicationSetup.* FROM ApplicationSetup"},
    {"ClientAddress", "SELECT Client_Addresses.* FROM Client_Addresses"},
    {"ClientEmail", "SELECT Client_Email.* FROM Client_Email"},
    {"ClientEmployee", "SELECT Client_Employee.* FROM Client_Employee"},
    {"ClientGeneral", "SELECT Client_General.* FROM Client_General"},
    {"ClientInfo", "SELECT Client_Addresses.* FROM Client_Addresses"},
    {"ClientPhones", "SELECT Client_Phones.* FROM Client_Phones"},
    {"Clients", "SELECT ClientUID FROM Client_Medications"},
    {"ClientTanPackages", "SELECT Client_TanServices.* FROM Client_TanServices"},
    {"FindClientID", "SELECT Client_General.* FROM Client_General"},
});

} // namespace

// The reference points to a constexpr table with static storage, so it stays valid for the whole
// run.
const std::array<std::string_view, kCatalogueConnectionCount>& catalogueConnections() {
    return kConnections;
}

const std::array<CatalogueCommand, kCatalogueCommandCount>& catalogueCommands() {
    return kCommands;
}

// The comparison is exact and case-sensitive, and the first matching entry wins. A name from
// catalogueCommands that is not among the ten here, such as "ClientList", gives an empty view, and
// so does an empty name.
std::string_view catalogueCommandText(std::string_view commandName) {
    for (const CommandText& entry : kUsedCommandTexts)
        if (entry.command == commandName)
            return entry.text;
    return {};
}

} // namespace kv
