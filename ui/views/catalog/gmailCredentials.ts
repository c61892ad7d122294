interface NavigatorWithClientHints {
  userAgentData?: { platform?: string };
  platform?: string;
}

/** The webview's platform name: the client-hint platform, else the classic one, else empty. */
function platformName(nav: NavigatorWithClientHints | undefined): string {
  return nav?.userAgentData?.platform || nav?.platform || '';
}

/** Where the Gmail server keeps its credentials by default on the platform the page runs on. */
export function gmailCredentialsPathFor(nav: NavigatorWithClientHints | undefined): string {
  const windows = /win/i.test(platformName(nav));
  const [home, separator] = windows ? ['%USERPROFILE%', '\\'] : ['~', '/'];
  return [home, '.gmail-mcp', 'credentials.json'].join(separator);
}

/** Evaluated once, when the catalog is built. */
export const defaultGmailCredentialsPath: string = gmailCredentialsPathFor(
  typeof navigator === 'undefined' ? undefined : (navigator as NavigatorWithClientHints),
);
