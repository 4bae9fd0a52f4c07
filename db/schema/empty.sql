-- The catalogs the program opens but never reads: a valid database whose only
-- table says which schema made it.

CREATE TABLE SchemaInfo (
    Name  TEXT NOT NULL PRIMARY KEY COLLATE NOCASE,
    Value TEXT COLLATE NOCASE
);
INSERT INTO SchemaInfo (Name, Value) VALUES ('schema', 'empty');
