// Between the job runner and the live preview: the live job's body, and the runner's release
// of a job's slot, which that body calls itself.
#pragma once

class WMain;
struct JobRecord;

// Works on the newest change until none is newer, then gives the slot up (live.cpp).
void runLiveJob(WMain* owner, JobRecord* record);

// Empties the job's slot and deletes its record, unless a stopper took it out already and
// waits to release it itself; the caller holds the toolkit lock (jobs.cpp).
void releaseJob(WMain* owner, JobRecord* record);
