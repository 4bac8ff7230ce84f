CREATE TABLE cookies (domain TEXT, path TEXT, name TEXT, value TEXT, expires INTEGER, flags INTEGER, created INTEGER, accessed INTEGER, PRIMARY KEY (domain, path, name));
CREATE INDEX domain_idx ON cookies (domain ASC);
CREATE INDEX expires_idx ON cookies (expires ASC);
CREATE INDEX accessed_idx ON cookies (accessed ASC);
