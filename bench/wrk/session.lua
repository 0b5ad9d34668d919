-- wrk script: every connection's worth of requests keeps a session, as returning visitors do.
-- wrk's Lua side cannot tell its connections apart, so each thread gathers as many session
-- cookies as it has connections and then sends them in turn, one per request. The cookies come
-- from the sign-in code image, which keeps a session for every visitor who asks for it (a page
-- that stores nothing in the session hands out no cookie).
local cookies = {}
local wanted = 1
local next_cookie = 0

function init(args)
  wanted = math.max(1, math.floor(tonumber(args[1] or "64") / tonumber(args[2] or "1")))
end

function request()
  if #cookies < wanted then
    return wrk.format(nil, "/Manage/CODE.ASP", nil)
  end
  next_cookie = next_cookie % #cookies + 1
  return wrk.format(nil, nil, { ["Cookie"] = cookies[next_cookie] })
end

function response(status, headers, body)
  local set = headers["Set-Cookie"]
  if set and #cookies < wanted then
    cookies[#cookies + 1] = string.match(set, "^[^;]+")
  end
end
