#pragma once

// The numeric codes of cursor options and object states, as the data-access
// platform defines them and as callers pass them on unchecked.
namespace kv::ado {
inline constexpr int UseServer = 2;
inline constexpr int UseClient = 3;

inline constexpr int OpenForwardOnly = 0;
inline constexpr int OpenKeyset = 1;
inline constexpr int OpenDynamic = 2;
inline constexpr int OpenStatic = 3;

inline constexpr int LockReadOnly = 1;
inline constexpr int LockPessimistic = 2;
inline constexpr int LockOptimistic = 3;
inline constexpr int LockBatchOptimistic = 4;

inline constexpr int StateClosed = 0;
inline constexpr int StateOpen = 1;

// The generic provider failure, used when a driver gives no numeric code.
inline constexpr int GenericProviderError = -2147467259; // 0x80004005

// Failures of the data-access objects themselves, with the platform's numbers
// and texts, so that logs read as they always have.
inline constexpr int ErrNoCurrentRecord = 3021;
inline constexpr char NoCurrentRecordText[] =
    "Either BOF or EOF is True, or the current record has been deleted. "
    "Requested operation requires a current record.";
inline constexpr int ErrItemNotFound = 3265;
inline constexpr char ItemNotFoundText[] =
    "Item cannot be found in the collection corresponding to the requested name or ordinal.";
inline constexpr int ErrObjectClosed = 3704;
inline constexpr char ObjectClosedText[] = "Operation is not allowed when the object is closed.";
inline constexpr int ErrObjectOpen = 3705;
inline constexpr char ObjectOpenText[] = "Operation is not allowed when the object is open.";
inline constexpr int ErrInvalidConnection = 3709;
inline constexpr char InvalidConnectionText[] = "The connection cannot be used to perform this operation. "
                                                "It is either closed or invalid in this context.";
// Provider codes: a recordset opened without a statement, a connection string
// that cannot be read, a commit or rollback without a transaction.
inline constexpr int ErrNoCommand = -2147217908; // 0x80040E0C
inline constexpr char NoCommandText[] = "Command text was not set for the command object.";
inline constexpr int ErrBadConnectionString = -2147217805; // 0x80040E73
inline constexpr char BadConnectionStringText[] =
    "Format of the initialization string does not conform to the OLE DB specification.";
inline constexpr int ErrNoTransaction = -2147168242; // 0x8004D00E
inline constexpr char NoTransactionText[] = "No transaction is active.";
inline constexpr int ErrTransactionExists = -2147168237; // 0x8004D013
inline constexpr char TransactionExistsText[] = "Only one transaction can be active on this session.";
inline constexpr int ErrInvalidArgument = 3001;
inline constexpr char InvalidArgumentText[] = "Arguments are of the wrong type, are out of acceptable range, "
                                              "or are in conflict with one another.";
} // namespace kv::ado
