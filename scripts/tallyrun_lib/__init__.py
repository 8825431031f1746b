"""tallyrun: computes, cross-checks and audits the count files of a whole range."""
