// Script functions of background jobs (see docs/scripting.md).
#pragma once

#include "jobs/jobs.h"
#include "script/script_api.h"

struct JobInfo_t;
struct Nav;
struct PoolJob;

/// nav.Poll: delivers every ended job of the job list to its callback.
int NavLib_Poll(ScriptState* state);

/// Frees every record in the job list with its callback reference and job
/// handle, and empties the list; no callback runs. For shutdown, once the
/// pool has stopped: no worker may still fill a record.
void FreePendingJobs(ScriptHost* host);

/// Room in the job list for one more record, made before a job is queued,
/// so that tracking it cannot be refused once a worker may run it. Throws
/// std::bad_alloc (nothing queued yet, nothing changed).
void ReserveJobSlot();
/// Tracks a queued pool job until nav.Poll delivers it: `info` takes the
/// handle and the Nav, gets a reference to the callback (script argument
/// `callbackArg`) and joins the job list. Without a handle the record is
/// freed.
void TrackJob(ScriptState* state, Nav* nav, JobInfo_t* info, PoolJob* job, int callbackArg);
/// Tracks a path search or route request in the same way; a request not
/// taken frees the record.
void TrackJob(ScriptState* state, JobInfo_t* info, RequestQueued queued, int callbackArg);
