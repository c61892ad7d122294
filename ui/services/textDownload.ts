import { createLogger } from './logger';
import { currentShell } from './shell/injected';

const log = createLogger('download');

export type DownloadResult =
  | { kind: 'saved'; shownPath: string }
  | { kind: 'failed'; reason: string }
  /** A plain browser: it handles the download its usual way and tells us nothing. */
  | { kind: 'handed-to-browser' };

// A browser reads the blob after the click returns; keep it alive well past that.
const BROWSER_BLOB_LIFETIME_MS = 60_000;

/**
 * Offers text as a file download through a Blob link. Inside the desktop shell the download is
 * saved without a dialog, and the shell reports where it went or why it failed.
 */
export async function downloadTextFile(text: string, fileName: string): Promise<DownloadResult> {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();

  const shell = currentShell();
  if (!shell) {
    setTimeout(() => URL.revokeObjectURL(url), BROWSER_BLOB_LIFETIME_MS);
    return { kind: 'handed-to-browser' };
  }
  try {
    if (!shell.downloads) throw new Error('This shell does not report downloads');
    const saved = await shell.downloads.outcome(url);
    return { kind: 'saved', shownPath: saved.shown };
  } catch (failure) {
    const reason = failure instanceof Error ? failure.message : String(failure);
    log.error(`Saving ${fileName} failed: ${reason}`);
    return { kind: 'failed', reason };
  } finally {
    URL.revokeObjectURL(url);
  }
}
