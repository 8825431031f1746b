"""ordertally: the files of the order-count programs as Python values.

    counts = ordertally.read_count_directory("runs/n60/counts")   # alphabets 1, 2, ...
    print(ordertally.decimal(counts[1].counts[21]))              # alphabet 2, n = 21: 196
    q = ordertally.read_certificate("runs/n60/certificates/q_0021.json.gz").q

Count files and certificates are checked as certaudit checks them, and a
file it would reject raises CountFileError or CertificateError (both
ValueError) with certaudit's message.  Standard library only, Python 3.8 on.
"""

from .audit import AuditLine, AuditLineError, AuditLog, IndexLine, read_audit_lines
from .certificate import (Certificate, CertificateError, certificate_name, q_text_cap,
                          read_certificate)
from .countfile import (CountFile, CountFileError, count_file_name, effective_start,
                        iter_count_directory, read_count_directory, read_count_file,
                        slot_count)
from .decimal_text import decimal

__all__ = [
    "AuditLine", "AuditLineError", "AuditLog", "Certificate", "CertificateError", "CountFile",
    "CountFileError", "IndexLine", "certificate_name", "count_file_name", "decimal",
    "effective_start", "iter_count_directory", "q_text_cap", "read_audit_lines",
    "read_certificate", "read_count_directory", "read_count_file", "slot_count",
]
