-- The salon information catalog: the salons and the application's setup.

CREATE TABLE SchemaInfo (
    Name  TEXT NOT NULL PRIMARY KEY COLLATE NOCASE,
    Value TEXT COLLATE NOCASE
);
INSERT INTO SchemaInfo (Name, Value) VALUES ('schema', 'salon');

CREATE TABLE Salon (
    SALONuID  TEXT NOT NULL PRIMARY KEY COLLATE NOCASE,
    SALONID   INTEGER,
    SALONname TEXT COLLATE NOCASE,
    Address   TEXT COLLATE NOCASE,
    City      TEXT COLLATE NOCASE,
    State     TEXT COLLATE NOCASE,
    Zip       TEXT COLLATE NOCASE,
    Phone     TEXT COLLATE NOCASE
);
CREATE INDEX ix_salon_salonid ON Salon (SALONID, SALONname);

CREATE TABLE ApplicationSetup (
    SetupID     INTEGER PRIMARY KEY,
    SalonUID    TEXT COLLATE NOCASE,
    CompanyName TEXT COLLATE NOCASE,
    Version     TEXT COLLATE NOCASE,
    InstallDate DATE COLLATE MDYDATE
);
