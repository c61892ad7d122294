// What a main-thread task spent its time on, from a Chromium trace and a CPU profile of the same
// period (both timed on the browser's monotonic clock, in microseconds).

const TOP = 12;

/**
 * The trace's events inside the task, by name, with the thread time spent in each outside its
 * children (wall time where an event has no thread time).
 */
function eventSelfTimes(task, events) {
  const end = task.ts + task.dur;
  const inside = events
    .filter((event) => event !== task && event.ts >= task.ts && event.ts + event.dur <= end)
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const self = new Map();
  const stack = [];
  const close = (until) => {
    while (stack.length > 0 && stack.at(-1).ts + stack.at(-1).dur <= until) stack.pop();
  };
  for (const event of inside) {
    close(event.ts);
    const parent = stack.at(-1);
    const spent = event.tdur ?? event.dur;
    if (parent) self.set(parent.name, (self.get(parent.name) ?? 0) - spent);
    self.set(event.name, (self.get(event.name) ?? 0) + spent);
    stack.push(event);
  }
  return [...self].sort((a, b) => b[1] - a[1]).slice(0, TOP);
}

/** The functions the profile sampled inside the task, by samples (self time). */
function sampledFunctions(task, profile) {
  if (!profile) return [];
  const nodes = new Map(profile.nodes.map((node) => [node.id, node]));
  const counts = new Map();
  let at = profile.startTime;
  let total = 0;
  profile.samples.forEach((id, i) => {
    at += profile.timeDeltas[i];
    if (at < task.ts || at > task.ts + task.dur) return;
    const frame = nodes.get(id).callFrame;
    if (frame.functionName === '(idle)') return;
    const file = frame.url.split('/').at(-1);
    const name = `${frame.functionName || '(anonymous)'} ${file}:${frame.lineNumber + 1}`;
    counts.set(name, (counts.get(name) ?? 0) + 1);
    total += 1;
  });
  return [...counts]
    .sort((a, b) => b[1] - a[1])
    .slice(0, TOP)
    .map(([name, count]) => [name, count / Math.max(1, total)]);
}

/** Lines describing the `count` longest tasks (by thread time) of the main thread. */
export function describeLongestTasks(tasks, threadEvents, profile, count) {
  const lines = [];
  const start = Math.min(...tasks.map((task) => task.ts));
  const longest = [...tasks].sort((a, b) => b.tdur - a.tdur).slice(0, count);
  for (const task of longest) {
    const at = ((task.ts - start) / 1000).toFixed(0);
    lines.push(
      `  at ${at} ms, task of ${(task.dur / 1000).toFixed(1)} ms wall, ${(task.tdur / 1000).toFixed(1)} ms CPU:`,
    );
    for (const [name, micros] of eventSelfTimes(task, threadEvents))
      lines.push(`    ${(micros / 1000).toFixed(1).padStart(6)} ms  ${name}`);
    for (const [name, share] of sampledFunctions(task, profile))
      lines.push(`    ${(share * 100).toFixed(0).padStart(5)} %   ${name}`);
  }
  return lines;
}

/** Lines describing the whole phase: where all its main-thread tasks spent their time. */
export function describeAllTasks(tasks, threadEvents, profile) {
  if (tasks.length === 0) return [];
  const ts = Math.min(...tasks.map((task) => task.ts));
  const dur = Math.max(...tasks.map((task) => task.ts + task.dur)) - ts;
  const phase = { ts, dur, tdur: 0 };
  const lines = ['  all tasks:'];
  for (const [name, micros] of eventSelfTimes(phase, threadEvents))
    lines.push(`    ${(micros / 1000).toFixed(1).padStart(6)} ms  ${name}`);
  for (const [name, share] of sampledFunctions(phase, profile))
    lines.push(`    ${(share * 100).toFixed(0).padStart(5)} %   ${name}`);
  return lines;
}

/** Lines naming the functions that allocated the most during the phase (sampled, collected too). */
export function describeAllocations(samplingProfile, count) {
  const bytes = new Map();
  let total = 0;
  const visit = (node) => {
    const frame = node.callFrame;
    const file = frame.url.split('/').at(-1);
    const name = `${frame.functionName || '(anonymous)'} ${file}:${frame.lineNumber + 1}`;
    bytes.set(name, (bytes.get(name) ?? 0) + node.selfSize);
    total += node.selfSize;
    for (const child of node.children) visit(child);
  };
  visit(samplingProfile.head);
  return [`  allocated in all: ${(total / 2 ** 20).toFixed(1)} MiB, most by:`].concat(
    [...bytes]
      .sort((a, b) => b[1] - a[1])
      .slice(0, count)
      .map(([name, size]) => `    ${(size / 2 ** 20).toFixed(2).padStart(7)} MiB  ${name}`),
  );
}
