import type { UserRecord } from './authStore';

/** One stored sign-in record per API host. */
export const STORED_USER_PREFIX = 'currentUser_';

export function storedUserKey(apiUrl: string): string {
  return STORED_USER_PREFIX + apiUrl;
}

/** Writes the record without the API key: the page's storage is readable in the clear. */
export function saveStoredUser(user: UserRecord): void {
  const { name, lastLoginTime, apiUrl } = user;
  localStorage.setItem(storedUserKey(apiUrl), JSON.stringify({ name, lastLoginTime, apiUrl }));
}

export function removeStoredUser(apiUrl: string): void {
  localStorage.removeItem(storedUserKey(apiUrl));
}
