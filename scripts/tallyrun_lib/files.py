"""Writing the files tallyrun keeps in its run directory without ever
writing through a link that someone left there.

Whatever sits at one of our names and is not a regular file with a single
link (a symbolic link, a hard link to a file elsewhere, a FIFO, a socket, a
device) is unlinked, never followed, and the file is created anew with
O_CREAT | O_EXCL | O_NOFOLLOW; a finished file is renamed over its final
name, and rename replaces a link itself, never its target. A directory at
one of our names stops the run: it cannot be ours, and removing it could
lose someone's data."""

import errno
import hashlib
import os
import stat

from . import stopping


class InTheWay(Exception):
    """A directory where tallyrun keeps or expects a file."""

    def __init__(self, path):
        super().__init__("%s is a directory where tallyrun keeps a file; remove it" % path)
        self.path = path


class WriteError(Exception):
    """A file of the run directory that cannot be written; the text names it and the cause."""


def cause(e):
    return e.strerror or str(e)


def write_error(path, e):
    return WriteError("cannot write %s: %s" % (path, cause(e)))


def refuse_directory(path):
    """Raises InTheWay when path is a directory (a link to one is not: it is replaced)."""
    try:
        if stat.S_ISDIR(os.lstat(path).st_mode):
            raise InTheWay(path)
    except FileNotFoundError:
        pass
    except NotADirectoryError:
        pass


def is_own_file(st):
    return stat.S_ISREG(st.st_mode) and st.st_nlink == 1


def remove(path):
    """Removes whatever is at path except a directory; absent is fine."""
    refuse_directory(path)
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def clear_foreign(path):
    """Unlinks whatever is at path unless it is a regular file with one link
    (left to the program that writes there, which replaces a stale one)."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return
    if stat.S_ISDIR(st.st_mode):
        raise InTheWay(path)
    if not is_own_file(st):
        os.unlink(path)


def create(path, mode=0o644):
    """A new, empty regular file at path, open for writing (binary); whatever
    was at the name before is unlinked, not followed."""
    remove(path)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, mode)
    return os.fdopen(fd, "wb")


def write_atomically(path, data, sync=True):
    """path holds data, or is as it was: written to path.tmp (created anew),
    synced, renamed over path. Raises InTheWay or WriteError."""
    if isinstance(data, str):
        data = data.encode()
    refuse_directory(path)
    temporary = path + ".tmp"
    try:
        with create(temporary) as f:
            f.write(data)
            f.flush()
            if sync:
                os.fsync(f.fileno())
        os.replace(temporary, path)
    except InTheWay:
        raise
    except OSError as e:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise write_error(path, e)


def open_append(path):
    """(file, created) for appending lines to path: a link, a FIFO or any
    other file that is not a regular file of one link is unlinked and the
    file started anew. Raises InTheWay or WriteError."""
    refuse_directory(path)
    flags = os.O_WRONLY | os.O_APPEND | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC
    try:
        try:
            fd = os.open(path, flags)
        except FileNotFoundError:
            fd = None
        except OSError as e:
            if e.errno not in (errno.ELOOP, errno.ENXIO):  # a link; a FIFO without reader
                raise
            os.unlink(path)
            fd = None
        if fd is not None:
            if is_own_file(os.fstat(fd)):
                os.set_blocking(fd, True)
                return os.fdopen(fd, "ab"), os.fstat(fd).st_size == 0
            os.close(fd)
            os.unlink(path)
        fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW
                     | os.O_CLOEXEC, 0o644)
        return os.fdopen(fd, "ab"), True
    except OSError as e:
        raise write_error(path, e)


def open_lock(path):
    """The lock file, open for reading and writing; anything at its name but
    a regular file of one link is unlinked first. Raises InTheWay or OSError."""
    refuse_directory(path)
    flags = os.O_RDWR | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC
    for _ in range(10):
        try:
            fd = os.open(path, flags | os.O_CREAT, 0o644)
        except OSError as e:
            if e.errno == errno.EISDIR:
                raise InTheWay(path)
            if e.errno not in (errno.ELOOP, errno.ENXIO, errno.EOPNOTSUPP):
                raise
            os.unlink(path)
            continue
        if is_own_file(os.fstat(fd)):
            os.set_blocking(fd, True)
            return os.fdopen(fd, "r+")
        os.close(fd)
        os.unlink(path)
    raise OSError(errno.EAGAIN, "its name keeps being replaced", path)


def read_own(path, limit):
    """The text of a small file tallyrun wrote itself (a replay marker), or
    None when there is none or it is not a regular file (a FIFO is not
    waited on). A symbolic link to a regular file is read: merged shards may
    be links to each shard's files. At most limit bytes are read."""
    refuse_directory(path)
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        data = os.read(fd, limit)
        return data.decode("ascii")
    except (OSError, UnicodeDecodeError):
        return None
    finally:
        os.close(fd)


class NotRegular(Exception):
    """Something other than a regular file (a FIFO, a device, a socket, a
    directory) where tallyrun reads a file; the text says which."""

    def __init__(self, path, kind):
        super().__init__("not a regular file (%s)" % kind)
        self.path = path
        self.kind = kind


def kind_of(mode):
    for test, kind in ((stat.S_ISFIFO, "a FIFO"), (stat.S_ISCHR, "a character device"),
                       (stat.S_ISBLK, "a block device"), (stat.S_ISSOCK, "a socket"),
                       (stat.S_ISDIR, "a directory")):
        if test(mode):
            return kind
    return "not a regular file"


def open_regular(path):
    """(fd, size) of the regular file at path, opened for reading without
    waiting: a FIFO opened with O_NONBLOCK returns at once instead of waiting
    for a writer, and is then refused by its type, as is a device (a link to
    /dev/zero would be read without end). A symbolic link is followed
    (merged shards may be links to each shard's files), but what it leads to
    must be a regular file. None when there is nothing at path; raises
    NotRegular, or OSError when the file cannot be opened."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    except (FileNotFoundError, NotADirectoryError):
        return None
    st = os.fstat(fd)
    if not stat.S_ISREG(st.st_mode):
        os.close(fd)
        raise NotRegular(path, kind_of(st.st_mode))
    return fd, st.st_size


def sha256_of(path, piece=1 << 20):
    """The SHA-256 (hex) of the regular file at path, opened as open_regular
    opens it and read a piece at a time up to its size at opening; None
    when there is nothing at path. Raises NotRegular, OSError, or
    stopping.Interrupted when a stop is requested meanwhile."""
    opened = open_regular(path)
    if opened is None:
        return None
    fd, left = opened
    try:
        h = hashlib.sha256()
        while left > 0:
            stopping.check()
            data = os.read(fd, min(left, piece))
            if not data:
                break
            left -= len(data)
            h.update(data)
        return h.hexdigest()
    finally:
        os.close(fd)
