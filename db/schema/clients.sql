-- The clients catalog: clients, their tanning packages, and the report view
-- over both. Text compares without regard to case and date columns compare as
-- dates (collation MDYDATE), as the statements written for SQL Server expect.

CREATE TABLE SchemaInfo (
    Name  TEXT NOT NULL PRIMARY KEY COLLATE NOCASE,
    Value TEXT COLLATE NOCASE
);
INSERT INTO SchemaInfo (Name, Value) VALUES ('schema', 'clients');

CREATE TABLE client_general (
    clientuid     TEXT NOT NULL PRIMARY KEY COLLATE NOCASE,
    salonuid      TEXT COLLATE NOCASE,
    lastname      TEXT COLLATE NOCASE,
    firstname     TEXT COLLATE NOCASE,
    middleinitial TEXT COLLATE NOCASE,
    birthdate     DATE COLLATE MDYDATE,
    gender        TEXT COLLATE NOCASE,
    skintype      INTEGER,
    datejoined    DATE COLLATE MDYDATE,
    lastvisit     DATE COLLATE MDYDATE,
    memo          TEXT COLLATE NOCASE,
    deleted       INTEGER DEFAULT 0,
    fhaccount     INTEGER DEFAULT 0,     -- 1 while the client is on hold
    fhstart       DATE COLLATE MDYDATE,  -- first day of the hold, null when none
    fhfeestatus   INTEGER DEFAULT 0
);
CREATE INDEX ix_client_general_salonuid ON client_general (salonuid, lastname, firstname);
CREATE INDEX ix_client_general_fhstart ON client_general (fhstart);

-- One row per package; position identifies the row and is compared as text.
CREATE TABLE Client_TanServices (
    position       TEXT NOT NULL PRIMARY KEY COLLATE NOCASE,
    clientid       TEXT COLLATE NOCASE,
    SalonUID       TEXT COLLATE NOCASE,
    Groups         TEXT COLLATE NOCASE,
    subGroups      TEXT COLLATE NOCASE,
    Item           TEXT COLLATE NOCASE,
    Subitem        TEXT COLLATE NOCASE,
    type           TEXT COLLATE NOCASE,  -- 'UNLIMITED' marks unlimited packages
    purchasedate   DATE COLLATE MDYDATE,
    expirationdate DATE COLLATE MDYDATE,
    unitspurchased INTEGER DEFAULT 0,
    unitsleft      INTEGER DEFAULT 0,
    resetnext      DATE COLLATE MDYDATE,
    price          REAL,
    deleted        INTEGER DEFAULT 0
);
CREATE INDEX ix_client_tanservices_clientid ON Client_TanServices (clientid);
CREATE INDEX ix_client_tanservices_expirationdate ON Client_TanServices (expirationdate);
CREATE INDEX ix_client_tanservices_salonuid ON Client_TanServices (SalonUID);

-- Clients with their packages. Some columns carry the dotted names of the
-- report ([client_general.deleted], ...), so that every name is unique; the
-- direct column references keep the collations of the tables.
CREATE VIEW qryClientPackagesReport AS
SELECT
    g.clientuid      AS ClientUID,
    g.lastname       AS LastName,
    g.firstname      AS FirstName,
    g.salonuid       AS [client_general.salonuid],
    g.deleted        AS [client_general.deleted],
    t.position       AS position,
    t.SalonUID       AS [Client_TanServices.SalonUID],
    t.deleted        AS [client_tanservices.deleted],
    t.Groups         AS Groups,
    t.subGroups      AS subGroups,
    t.Item           AS Item,
    t.Subitem        AS Subitem,
    t.type           AS type,
    t.purchasedate   AS purchasedate,
    t.expirationdate AS ExpirationDate,
    t.unitspurchased AS unitspurchased,
    t.unitsleft      AS unitsleft,
    t.resetnext      AS resetnext
FROM client_general AS g
JOIN Client_TanServices AS t ON t.clientid = g.clientuid;

-- Further client tables that the catalogue's commands name.
CREATE TABLE Client_Addresses (
    ClientUID TEXT NOT NULL COLLATE NOCASE,
    Address1  TEXT COLLATE NOCASE,
    Address2  TEXT COLLATE NOCASE,
    City      TEXT COLLATE NOCASE,
    State     TEXT COLLATE NOCASE,
    Zip       TEXT COLLATE NOCASE
);
CREATE INDEX ix_client_addresses_clientuid ON Client_Addresses (ClientUID);

CREATE TABLE Client_Email (
    ClientUID TEXT NOT NULL COLLATE NOCASE,
    Email     TEXT COLLATE NOCASE
);
CREATE INDEX ix_client_email_clientuid ON Client_Email (ClientUID);

CREATE TABLE Client_Employee (
    ClientUID   TEXT NOT NULL COLLATE NOCASE,
    EmployeeUID TEXT COLLATE NOCASE
);
CREATE INDEX ix_client_employee_clientuid ON Client_Employee (ClientUID);

CREATE TABLE Client_Phones (
    ClientUID TEXT NOT NULL COLLATE NOCASE,
    PhoneType TEXT COLLATE NOCASE,
    Phone     TEXT COLLATE NOCASE
);
CREATE INDEX ix_client_phones_clientuid ON Client_Phones (ClientUID);

CREATE TABLE Client_Medications (
    ClientUID  TEXT NOT NULL COLLATE NOCASE,
    Medication TEXT COLLATE NOCASE
);
CREATE INDEX ix_client_medications_clientuid ON Client_Medications (ClientUID);
