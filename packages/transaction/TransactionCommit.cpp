#include "packages/transaction/FileTransaction.h"

#include "base/DirectoryHandle.h"
#include "base/FileDescriptor.h"
#include "base/System.h"
#include "packages/transaction/BeneathPath.h"
#include "packages/transaction/CommitUndo.h"
#include "packages/transaction/RecordSwitch.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The commit's steps. Files go first, so that a record never names a file
// that is not in place; one sync then makes them durable before any record
// changes, and the records change last, each one whole. A step that fails
// puts back what the files' steps changed, unless records were switched
// and could not be put back: then the files stay for them.
class TransactionCommit {
public:
    explicit TransactionCommit(FileTransaction& transaction)
        : t_(transaction), parents_(transaction.root_),
          undo_(transaction.root_, [&transaction](const std::string& dir) { return transaction.stagingOn(dir); })
    {
        parents_.noteMade(undo_.madeDirectories());
    }

    bool run()
    {
        sortOperations();
        if (!applyFiles() || (!records_.empty() && !stageRecords()) || !syncTouched())
            return rollBack();
        // The staged records are durable with the files; from the marker on
        // the switch is finished by whoever comes next should this process die.
        if (!records_.empty()) {
            t_.switching_ = true;
            std::string name;
            bool undone = false;
            if (!switchRecords(staging_, t_.database_, name, true, &undone)) {
                // Put back whole, the records are as before and the staging can go.
                t_.switching_ = !undone;
                fail(t_.database_ + "/" + name, errno);
                return undone ? rollBack() : false;
            }
        }
        t_.switching_ = false;
        t_.removeStaging();
        return true;
    }

private:
    struct RecordChange {
        bool removed = false;
        std::vector<std::pair<std::string, const FileOperation*>> entries;
    };

    bool fail(const std::string& path, int error)
    {
        t_.failedPath_ = path;
        t_.failedError_ = error;
        return false;
    }

    // The put-back is made durable as the files were.
    bool rollBack()
    {
        parents_.release();
        undo_.rollBack();
        std::string path = t_.failedPath_;
        int error = t_.failedError_;
        syncTouched();
        fail(path, error);
        return false;
    }

    // The parent of key as the chain opens it, the directories it makes
    // noted for the undo.
    int openParentOf(const std::string& key, bool create, std::string& leaf)
    {
        int parent = parents_.open(key, create, leaf);
        undo_.tookDirectories();
        return parent;
    }

    // An operation on a database record: the record directory itself, or a
    // file directly inside it.
    bool recordPart(const std::string& key, std::string& name, std::string& entry) const
    {
        if (!isBeneath(t_.database_, key))
            return false;
        std::string rest = key.substr(t_.database_.size() + 1);
        while (!rest.empty() && rest.back() == '/')
            rest.pop_back();
        size_t slash = rest.find('/');
        name = rest.substr(0, slash);
        entry = slash == std::string::npos ? "" : rest.substr(slash + 1);
        return !name.empty() && entry.find('/') == std::string::npos;
    }

    void sortOperations()
    {
        for (const auto& [key, operation] : t_.operations_) {
            std::string name, entry;
            if (!recordPart(key, name, entry)) {
                files_.emplace_back(key, &operation);
            } else if (entry.empty()) {
                // Only a removal names a record directory; claiming one drops it.
                if (operation.kind == FileOperationKind::remove)
                    records_[name].removed = true;
            } else {
                records_[name].entries.emplace_back(entry, &operation);
            }
        }
    }

    // The staged trees go first: nothing else of the commit makes their
    // directories, which did not exist when they were staged.
    bool placeTrees()
    {
        for (const auto& [top, staged] : t_.trees_) {
            std::string leaf;
            int parent = openParentOf(top, true, leaf);
            if (parent < 0 || !sys::renameAt(AT_FDCWD, staged.c_str(), parent, leaf.c_str(), RENAME_NOREPLACE))
                return fail(top, errno);
            undo_.placed(top);
        }
        return true;
    }

    bool applyFiles()
    {
        if (!placeTrees())
            return false;
        for (const auto& [key, operation] : files_) {
            if (operation->kind == FileOperationKind::remove)
                removeFile(key);
            else if (operation->kind == FileOperationKind::symbolicLink && !placeLink(key, operation->argument))
                return false;
        }
        for (const auto& [key, operation] : files_) {
            bool moves = (operation->kind == FileOperationKind::move || operation->kind == FileOperationKind::newFile)
                && !operation->inTree;
            if (moves && !placeFile(key, operation->argument))
                return false;
        }
        return true;
    }

    // A removed entry is kept for the undo where it can be, deleted
    // otherwise. Failures of removals are ignored; a path behind a link is
    // not removed.
    void removeEntry(int parent, const std::string& parentPath, const std::string& leaf, const std::string& key)
    {
        if (!isBeneath(t_.root_, key) || !undo_.keep(parent, parentPath, leaf, key, false))
            sys::unlinkAt(parent, leaf.c_str());
    }

    // A directory loses the entries whose names do not begin with "." (its
    // subdirectories stay), and goes itself when that empties it.
    void removeFile(const std::string& key)
    {
        std::string leaf;
        int parent = openParentOf(key, false, leaf);
        struct stat st {};
        if (parent < 0 || ::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) < 0)
            return;
        std::string parentPath = parentOf(key);
        if (!S_ISDIR(st.st_mode)) {
            removeEntry(parent, parentPath, leaf, key);
            return;
        }
        FileDescriptor inside(sys::openBeneath(parent, leaf.c_str(), O_RDONLY | O_DIRECTORY));
        if (!inside)
            return;
        std::vector<std::string> names;
        {
            DirectoryHandle dir(FileDescriptor(sys::openBeneath(inside.get(), ".", O_RDONLY | O_DIRECTORY)));
            while (const dirent* entry = dir.nextWithoutDots())
                if (entry->d_name[0] != '.' && entry->d_type != DT_DIR)
                    names.emplace_back(entry->d_name);
        }
        for (const auto& name : names)
            removeEntry(inside.get(), key, name, undo_.own(key + "/" + name));
        if (sys::unlinkAt(parent, leaf.c_str(), AT_REMOVEDIR))
            undo_.removedDirectory(key, st.st_mode);
    }

    // Makes the place of key free for a new entry: what stands there is
    // kept for the undo (as a second link, the entry staying, so that a
    // rename still replaces it in one step), an empty directory removed.
    bool freePlace(int parent, const std::string& leaf, const std::string& key)
    {
        struct stat st {};
        if (::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) < 0)
            return errno == ENOENT || fail(key, errno);
        if (S_ISDIR(st.st_mode)) {
            if (!sys::unlinkAt(parent, leaf.c_str(), AT_REMOVEDIR))
                return fail(key, errno == ENOTEMPTY || errno == EEXIST ? EISDIR : errno);
            undo_.removedDirectory(key, st.st_mode);
            return true;
        }
        // Where nothing can be kept the entry is replaced as it is.
        return undo_.keep(parent, parentOf(key), leaf, key, true) || errno == EXDEV || fail(key, errno);
    }

    bool placeLink(const std::string& key, const std::string& target)
    {
        std::string leaf;
        int parent = openParentOf(key, true, leaf);
        if (parent < 0)
            return fail(key, errno);
        if (isBeneath(t_.root_, key)) {
            struct stat st {};
            if (::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)
                && !undo_.keep(parent, parentOf(key), leaf, key, false) && errno != EXDEV)
                return fail(key, errno);
        }
        sys::unlinkAt(parent, leaf.c_str());
        if (!sys::symlinkAt(target.c_str(), parent, leaf.c_str()))
            return fail(key, errno);
        undo_.placed(key);
        return true;
    }

    // Across file systems a move is a copy, into a new file: what stood at
    // the key may be kept as a second link of the same file. The source goes
    // once the copy is whole, or staged content would fill "/ram".
    bool moveInto(const std::string& source, int dir, const std::string& leaf, const std::string& key)
    {
        if (sys::renameAt(AT_FDCWD, source.c_str(), dir, leaf.c_str()))
            return true;
        return errno == EXDEV ? copyInto(source, dir, leaf, key) : fail(key, errno);
    }

    bool copyInto(const std::string& source, int dir, const std::string& leaf, const std::string& key)
    {
        if (!sys::unlinkAt(dir, leaf.c_str()) && errno != ENOENT)
            return fail(key, errno);
        if (!copyFileInto(source, dir, leaf))
            return fail(key, errno);
        ::unlink(source.c_str());
        return true;
    }

    // Into a free place the file goes by one rename that replaces nothing;
    // else the place is freed for it first.
    bool placeFile(const std::string& key, const std::string& source)
    {
        std::string leaf;
        int parent = openParentOf(key, true, leaf);
        if (parent < 0)
            return fail(key, errno);
        if (!isBeneath(t_.root_, key))
            return moveInto(source, parent, leaf, key);
        if (sys::renameAt(AT_FDCWD, source.c_str(), parent, leaf.c_str(), RENAME_NOREPLACE)) {
            undo_.placed(key);
            return true;
        }
        int error = errno;
        if (error != EEXIST && error != EXDEV && error != EINVAL)
            return fail(key, error);
        if (!freePlace(parent, leaf, key))
            return false;
        if (!(error == EXDEV ? copyInto(source, parent, leaf, key) : moveInto(source, parent, leaf, key)))
            return false;
        undo_.placed(key);
        return true;
    }

    // One sync of every file system the commit wrote to.
    bool syncTouched()
    {
        std::set<dev_t> done;
        std::vector<std::string> dirs {t_.root_};
        for (const auto& [place, own] : t_.stagingDirs_)
            dirs.push_back(own);
        for (const auto& dir : dirs) {
            FileDescriptor fd = FileDescriptor::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
            struct stat st {};
            if (!fd || ::fstat(fd.get(), &st) < 0 || !done.insert(st.st_dev).second)
                continue;
            if (!sys::syncFileSystem(fd.get()))
                return fail(dir, errno);
        }
        return true;
    }

    bool stageRecords()
    {
        std::string leaf;
        ParentChain chain(t_.root_);
        chain.noteMade(undo_.madeDirectories());
        if (chain.open(t_.database_ + "/record", true, leaf) >= 0)
            db_ = chain.release();
        undo_.tookDirectories();
        staging_ = db_ ? t_.stagingOn(t_.database_) : "";
        if (!db_ || staging_.empty())
            return fail(t_.database_, errno);
        std::string recordsDir = staging_ + "/records";
        // Failures in the staging are told by the database's own path.
        if (!sys::makeDirAt(AT_FDCWD, recordsDir.c_str(), 0700) && errno != EEXIST)
            return fail(t_.database_, errno);
        FileDescriptor records = FileDescriptor::open(recordsDir.c_str(), O_RDONLY | O_DIRECTORY);
        if (!records)
            return fail(t_.database_, errno);
        for (const auto& [name, change] : records_)
            if (!stageRecord(records.get(), name, change))
                return false;
        return true;
    }

    // The new record directory: the entries of the present one that the
    // transaction leaves alone, as links to the same files, and what it
    // writes. A removed record with nothing new is a plain file.
    bool stageRecord(int records, const std::string& name, const RecordChange& change)
    {
        std::string key = t_.database_ + "/" + name;
        bool writes = false;
        for (const auto& [entry, operation] : change.entries)
            writes = writes || operation->kind != FileOperationKind::remove;
        if (change.removed && !writes) {
            FileDescriptor gone(sys::openBeneath(records, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
            return gone.valid() || fail(key, errno);
        }
        if (!sys::makeDirAt(records, name.c_str(), 0777))
            return fail(key, errno);
        FileDescriptor staged(sys::openBeneath(records, name.c_str(), O_RDONLY | O_DIRECTORY));
        if (!staged)
            return fail(key, errno);
        if (!change.removed && !keepUntouched(name, change, staged.get()))
            return fail(key, errno);
        for (const auto& [entry, operation] : change.entries) {
            std::string path = key + "/" + entry;
            bool done = true;
            if (operation->kind == FileOperationKind::move || operation->kind == FileOperationKind::newFile)
                done = moveInto(operation->argument, staged.get(), entry, path);
            else if (operation->kind == FileOperationKind::symbolicLink)
                done = sys::symlinkAt(operation->argument.c_str(), staged.get(), entry.c_str()) || fail(path, errno);
            if (!done)
                return false;
        }
        return true;
    }

    bool keepUntouched(const std::string& name, const RecordChange& change, int staged)
    {
        FileDescriptor present(sys::openBeneath(db_.get(), name.c_str(), O_RDONLY | O_DIRECTORY));
        if (!present)
            return errno == ENOENT;
        std::vector<std::string> keep;
        {
            DirectoryHandle dir(FileDescriptor(sys::openBeneath(present.get(), ".", O_RDONLY | O_DIRECTORY)));
            while (const dirent* entry = dir.nextWithoutDots()) {
                bool touched = false;
                for (const auto& [changed, operation] : change.entries)
                    touched = touched || changed == entry->d_name;
                if (!touched && entry->d_type != DT_DIR)
                    keep.emplace_back(entry->d_name);
            }
        }
        for (const auto& entry : keep)
            if (!sys::linkAt(present.get(), entry.c_str(), staged, entry.c_str()))
                return false;
        return true;
    }

    FileTransaction& t_;
    // The files' parents, taken in key order.
    ParentChain parents_;
    CommitUndo undo_;
    std::vector<std::pair<std::string, const FileOperation*>> files_;
    std::map<std::string, RecordChange> records_;
    FileDescriptor db_;
    std::string staging_;
};

bool FileTransaction::commit()
{
    failedPath_.clear();
    failedError_ = 0;
    return TransactionCommit(*this).run();
}
