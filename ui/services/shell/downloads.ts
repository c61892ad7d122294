import { requireShell, type SavedDownload } from './injected';

export function outcome(url: string): Promise<SavedDownload> {
  const downloads = requireShell().downloads;
  if (!downloads) return Promise.reject(new Error('This shell does not report downloads'));
  return downloads.outcome(url);
}
